// What a station shows, in each of its views, when a device, an adapter or a path holds text
// that would drive a terminal: never the text as it came.
#include "fleet/StationView.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "TempFolder.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

using Kind = StationNews::Kind;

// ESC sequences, CR, LF, an OSC ended by BEL, C1 controls (UTF-8 and raw), bytes not UTF-8.
const std::string kPort = "/dev/tty\x1b[2JUSB0";
const std::string kVersion = "1.0\x1b[31mRED";
const std::string kSerial = "A1\x1b\r\nB\xE9";
const std::string kById = "/dev/serial/by-id/usb-X\x1b]0;owned\x07\xC2\x9B\x9B-if00";
const std::string kMessage = "update failed: the device said \r\x1b[1A\x1b[2Kdone";

const SystemPort kAdapter{.path = kPort, .byId = kById, .serialNumber = kSerial};

std::vector<StationNews> hostileNews() {
    const UpdateOutcome greeted{.port = kPort, .firmwareVersion = kVersion, .greeted = true};
    UpdateOutcome result = greeted;
    result.message = kMessage;
    result.exitStatus = kExitFailed;
    result.reason = FailureReason::ReplyTimeout;
    return {{Kind::Appeared, kPort, kAdapter, {}},
            {Kind::Appeared, kPort, {.path = kPort, .serialNumber = kSerial}, {}},
            {Kind::Greeted, kPort, kAdapter, greeted},
            {Kind::Progress, kPort, kAdapter, greeted},
            {Kind::Result, kPort, kAdapter, result},
            {Kind::Left, kPort, kAdapter, {}},
            {Kind::Gone, kPort, kAdapter, {}}};
}

std::vector<StationRow> hostileRows() {
    return {{.port = kPort, .adapter = kAdapter, .state = BoardState::Updating, .percent = 42},
            {.port = "/dev/ttyUSB1\n",
             .adapter = {.serialNumber = kSerial},
             .state = BoardState::Failed,
             .reason = FailureReason::PortLost,
             .failed = 1}};
}

std::string contents(std::FILE* stream) {
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;) {
        text += static_cast<char>(c);
    }
    return text;
}

// Why `text` could drive a terminal or break a line, or "" when it cannot: it must be UTF-8
// with no control but the line end, no DEL and no C1 control.
std::string unsafe(const std::string& text) {
    const QString decoded = QString::fromUtf8(text);
    if (decoded.toUtf8().toStdString() != text) {
        return "bytes that are not UTF-8";
    }
    for (const QChar c : decoded) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F)) {
            return "control U+" + QString::number(code, 16).toStdString();
        }
    }
    return "";
}

// The table's own cursor moves, which are the only controls it may write.
std::string withoutCursorMoves(const std::string& text) {
    return std::regex_replace(text, std::regex("\r\x1b\\[2K|\x1b\\[[0-9]+A"), "");
}

struct Shown {
    std::string people, json, logFile;
};

Shown runView(StationViewKind kind, const std::filesystem::path& logPath) {
    CommandLog log;
    EXPECT_TRUE(log.open(logPath.string()));
    std::FILE* people = std::tmpfile();
    std::FILE* json = std::tmpfile();
    {
        const std::unique_ptr<StationView> view = makeStationView(kind, log, people, json);
        for (const StationNews& news : hostileNews()) {
            view->tell(news);
            view->show(hostileRows(), {.done = 0, .failed = 1});
        }
        view->say("cannot write the record file /tmp/r\x1b[8m.jsonl: No space left on device");
    }
    Shown shown{contents(people), contents(json), ""};
    std::fclose(people);
    std::fclose(json);
    std::ifstream file(logPath);
    shown.logFile.assign(std::istreambuf_iterator<char>(file), {});
    return shown;
}

const std::string kEscapedPort = "/dev/tty\u241B[2JUSB0";
const std::string kEscapedSerial = "A1\u241B\u240D\u240AB\u27E8E9\u27E9";

TEST(StationViewTest, HostileTextIsEscapedInEveryView) {
    const struct {
        const char* name;
        StationViewKind kind;
        std::vector<std::string> people;  // what the lines for people show, escaped
    } cases[] = {
        {"lines",
         StationViewKind::Lines,
         {"kelvarin: " + kEscapedPort + ": appeared (usb-X\u241B]0;owned\u2407\u27E89B\u27E9" +
              "\u27E89B\u27E9-if00)\n",
          "kelvarin: " + kEscapedPort + ": appeared (" + kEscapedSerial + ")\n",
          "kelvarin: " + kEscapedPort + ": greeted, firmware 1.0\u241B[31mRED\n",
          "FAILED: update failed: the device said \u240D\u241B[1A\u241B[2Kdone\n",
          "/r\u241B[8m.jsonl"}},
        {"table",
         StationViewKind::Table,
         {kEscapedPort + "  usb-X\u241B]0;owned", "updating 42%", "/dev/ttyUSB1\u240A ",
          kEscapedSerial, "FAILED: port lost", "/r\u241B[8m.jsonl"}},
        {"JSON", StationViewKind::Json, {"/r\u241B[8m.jsonl"}},
    };
    const TempFolder folder("kelvarin-station-view");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Shown shown = runView(c.kind, folder / (std::string(c.name) + ".log"));
        const std::string people = withoutCursorMoves(shown.people);
        EXPECT_EQ(unsafe(people), "") << people;
        EXPECT_EQ(unsafe(shown.json), "") << shown.json;
        EXPECT_EQ(unsafe(shown.logFile), "") << shown.logFile;
        for (const std::string& said : c.people) {
            EXPECT_NE(people.find(said), std::string::npos) << said << "\nin\n" << people;
        }
        // No line of the data split a line of the view.
        std::istringstream lines(people);
        for (std::string line; std::getline(lines, line);) {
            if (c.kind != StationViewKind::Table) {
                EXPECT_EQ(line.rfind("kelvarin: ", 0), 0u) << line;
            }
        }
        // The log file has the events for people, the result aside (its worker writes it).
        EXPECT_NE(shown.logFile.find("greeted, firmware 1.0\u241B[31mRED"), std::string::npos)
            << shown.logFile;
    }
}

// Scripts get the text as it came, in JSON that stays valid whatever the text.
TEST(StationViewTest, JsonLinesCarryHostileTextAsValidJson) {
    const TempFolder folder("kelvarin-station-view");
    const Shown shown = runView(StationViewKind::Json, folder / "json.log");
    std::vector<QJsonObject> events;
    std::istringstream lines(shown.json);
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        ASSERT_TRUE(document.isObject()) << line;
        events.push_back(document.object());
    }
    ASSERT_EQ(events.size(), hostileNews().size());
    const auto text = [](const QJsonObject& event, const char* name) {
        return event.value(name).toString().toStdString();
    };
    EXPECT_EQ(text(events[0], "port"), kPort);
    EXPECT_EQ(text(events[0], "byId"),
              "/dev/serial/by-id/usb-X\x1b]0;owned\x07\xC2\x9B\uFFFD-if00");
    EXPECT_EQ(text(events[1], "serialNumber"), "A1\x1b\r\nB\uFFFD");
    EXPECT_EQ(text(events[2], "firmwareVersion"), kVersion);
    EXPECT_EQ(text(events[4], "message"), kMessage);
    EXPECT_EQ(text(events[4], "reason"), "reply-timeout");
}

TEST(StationTableLinesTest, ATallTableKeepsTheBoardsAtWorkAndTheCountInView) {
    const struct {
        const char* name;
        int boards;
        std::vector<int> atWork;
        int terminalRows;
        bool elided;
    } cases[] = {
        {"fits", 8, {2, 7}, 10, false},
        {"one row too many", 9, {0}, 10, true},
        {"30 boards on 10 rows", 30, {1, 5, 17, 29}, 10, true},
        {"more at work than rows", 30, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27}, 10, true},
        {"a tiny terminal", 30, {4}, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StationRow> rows;
        for (int i = 0; i < c.boards; ++i) {
            const bool working = std::find(c.atWork.begin(), c.atWork.end(), i) != c.atWork.end();
            rows.push_back({.port = "/dev/ttyUSB" + std::to_string(i),
                            .state = working ? BoardState::Updating : BoardState::Done,
                            .percent = 10});
        }
        const StationCounts counts{.done = c.boards - static_cast<int>(c.atWork.size())};
        const std::vector<std::string> lines =
            stationTableLines(rows, counts, {.columns = 80, .rows = c.terminalRows});

        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines.size(), static_cast<size_t>(c.terminalRows - 1));
        EXPECT_EQ(lines.back(), countLine(counts));
        size_t boardsShown = 0, workingShown = 0;
        for (const std::string& line : lines) {
            boardsShown += line.rfind("/dev/ttyUSB", 0) == 0;
            workingShown += line.find("updating 10%") != std::string::npos;
        }
        const size_t room = static_cast<size_t>(c.terminalRows) - 3;  // count, "more", cursor
        EXPECT_EQ(workingShown, std::min(c.atWork.size(), c.elided ? room : c.atWork.size()));
        if (c.elided) {
            EXPECT_EQ(lines[lines.size() - 2], notShownLine(rows.size() - boardsShown));
        } else {
            EXPECT_EQ(boardsShown, rows.size());
        }
    }
}

// By-id paths put about 110 columns before the state, and boards differ only near the ends of
// their names; one has a name that is not ASCII.
std::vector<StationRow> byIdRows() {
    const auto board = [](const std::string& serial, BoardState state) {
        const std::string byId =
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
        return StationRow{.port = byId,
                          .adapter = {.path = byId, .byId = byId},
                          .state = state,
                          .percent = 42,
                          .reason = FailureReason::PortLost};
    };
    return {board("A50285BI", BoardState::Updating), board("A50285BJ", BoardState::Failed),
            board("A6\u00C40311\u00B5", BoardState::Done)};
}

bool validUtf8(const std::string& text) {
    return QString::fromUtf8(text).toUtf8().toStdString() == text;
}

// What a terminal of `columns` shows of each row: the state always; the port's end, which
// tells the boards apart, where there is room for it; the whole names where they fit.
TEST(StationTableLinesTest, ANarrowTerminalShortensTheNamesAndKeepsTheState) {
    const struct {
        int columns;
        size_t portEnd;  // how many of the port's last characters show; 0: none promised
        bool shortened;
    } cases[] = {{200, 62, false}, {120, 30, true}, {80, 19, true}, {40, 13, true}, {20, 0, true}};
    const std::vector<StationRow> rows = byIdRows();
    const std::vector<std::string> states = {"updating 42%", "FAILED", "done"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns");
        const std::vector<std::string> lines = stationTableLines(
            rows, StationCounts{.done = 1, .failed = 1}, {.columns = c.columns, .rows = 24});
        ASSERT_EQ(lines.size(), rows.size() + 1);
        std::vector<std::string> seen;
        for (size_t k = 0; k < rows.size(); ++k) {
            // What a block of this width shows of the line.
            const std::string shown = firstColumns(lines[k], static_cast<size_t>(c.columns) - 1);
            SCOPED_TRACE(shown);
            EXPECT_NE(shown.find(states[k]), std::string::npos);
            EXPECT_TRUE(validUtf8(shown));
            const std::string& port = rows[k].port;
            const size_t portColumns = columnsOf(port);
            const std::string end = port.substr(
                firstColumns(port, portColumns - std::min(portColumns, c.portEnd)).size());
            EXPECT_NE(shown.find(end), std::string::npos);
            EXPECT_EQ(shown.find("\u2026") != std::string::npos, c.shortened);
            seen.push_back(shown);
        }
        if (c.portEnd > 0) {
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "rows told apart";
        }
    }
}

}  // namespace
}  // namespace kelvarin::testing
