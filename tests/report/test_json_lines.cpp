// JSON lines for scripts.
#include "report/JsonLines.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelvarin::testing {
namespace {

struct JsonStringCase {
    // A view rather than a C string, so that a case can carry a zero byte. Such a case needs the
    // sv suffix, or its text would end at that byte.
    std::string_view text;
    std::string json;
};

TEST(JsonString, QuotesEscapesAndReplacesWhatIsNotText) {
    using namespace std::string_view_literals;
    // Well-formed UTF-8 passes unchanged, except for controls and U+2028, which are escaped. In
    // malformed input each byte becomes its own U+FFFD: the cut-off E2 82 gives two, the encoded
    // surrogate ED A0 80 gives three.
    const JsonStringCase cases[] = {
        {"", R"("")"},
        {R"(say "hi" to C:\dev)", R"("say \"hi\" to C:\\dev")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"\x01\x1b\x7f\0"sv, R"("\u0001\u001B\u007F\u0000")"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"\xC2\x9B \xE2\x80\xA8", R"("\u009B \u2028")"},
        {"a\xE9z", R"("a\uFFFDz")"},
        {"\xE2\x82", R"("\uFFFD\uFFFD")"},
        {"\xC0\xAF \xED\xA0\x80", R"("\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD")"},
    };
    for (const JsonStringCase& c : cases) {
        // Traces the expected JSON, which is printable where the input may not be.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(jsonString(c.text), c.json);
    }
}

TEST(JsonObject, OneValidObjectALineWithEachKindOfValue) {
    // Members come out in the order of the calls, and seconds are rounded to two decimals, 3.857
    // to 3.86.
    const std::string line = JsonObject()
                                 .text("event", "result")
                                 .textOrNull("firmwareVersion", std::nullopt)
                                 .textOrNull("port", "/dev/ttyUSB0")
                                 .number("blocksSent", 404)
                                 .seconds("seconds", 3.857)
                                 .flag("done", true)
                                 .texts("summary", {"a \"b\"", "c"})
                                 .line();
    EXPECT_EQ(line, R"({"event":"result","firmwareVersion":null,"port":"/dev/ttyUSB0",)"
                    R"("blocksSent":404,"seconds":3.86,"done":true,"summary":["a \"b\"","c"]})"
                    "\n");
    // Qt's parser then judges the same line independently of the expected string above.
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(parsed.object().value("summary").toArray().at(0).toString().toStdString(), "a \"b\"");
    // With no members there is still a whole object and its newline.
    EXPECT_EQ(JsonObject().line(), "{}\n");
}

}  // namespace
}  // namespace kelvarin::testing

namespace kelvarin::testing {
namespace {}  // namespace
}  // namespace kelvarin::testing
