#pragma once

// Reading back the JSON lines a command printed.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <sstream>
#include <string>
#include <vector>

namespace kelvarin::testing {

// Every line of `out` as an object; fails the test on a line that is not one.
inline std::vector<QJsonObject> jsonLines(const std::string& out) {
    std::vector<QJsonObject> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject())
            << "not a JSON object: " << line;
        objects.push_back(document.object());
    }
    return objects;
}

// Parses `json` as an array of objects, failing the test when it is not valid JSON.
inline QJsonArray parsedArray(const std::string& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << " at " << error.offset << " in " << json;
    EXPECT_TRUE(document.isArray()) << json;
    return document.array();
}

// A text field of a line; "" when it is absent or not text.
inline std::string text(const QJsonObject& object, const char* name) {
    return object.value(name).toString().toStdString();
}

}  // namespace kelvarin::testing
