#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/DeviceText.h"
#include "core/LogFile.h"
#include "platform/PlainWindowParts.h"
#include "platform/Window.h"
#include "platform/qt/QtTimer.h"
#include "report/CommandOutputs.h"
#include "report/CommandOutputs.h"
#include "report/Terminal.h"

namespace kelvarin {

// The log printed to a stream: the same lines the window shows, with line ends
// as a terminal expects them.
class ConsoleLogView : public LogView {
  public:
    // On a terminal, text is shown as DeviceText shows it, so that nothing
    // from the device can drive the terminal; elsewhere only line ends change.
    explicit ConsoleLogView(std::FILE* out);
    ConsoleLogView(std::FILE* out, bool onTerminal) : out_(out), onTerminal_(onTerminal) {}
    ~ConsoleLogView() override;
    ConsoleLogView(const ConsoleLogView&) = delete;
    ConsoleLogView& operator=(const ConsoleLogView&) = delete;

    // The console keeps nothing: what was written is in the stream.
    std::string text() const override { return {}; }
    // Bytes appended, held at the most a 32-bit length can say.
    int32_t length() const override;
    void append(std::string_view text) override;
    void setSelStart(int32_t) override {}
    void refresh() override { flushNotingFailure(out_); }

  private:
    std::FILE* out_;
    bool onTerminal_;
    // A monitor left running for days writes more than 2 GiB.
    int64_t length_ = 0;
    LineEndFolder lineEnds_;
    DeviceText shown_;
};

// Message boxes become lines on stderr. Nobody is there to click: a question is answered No
// (the command line answers its questions with options, before they are asked).
class ConsoleMessageBox : public MessageBox {
  public:
    MessageAnswer show(const std::string& prompt, MessageStyle style) override;
    // The lines go to `file` too, if there is one: they say why a job did not happen.
    void recordTo(LogFile* file) { file_ = file; }

  private:
    LogFile* file_ = nullptr;
};

// A question of the core answered by a command-line option, told on stderr (and in `file`)
// as the window would ask it: "kelvarin: QUESTION", then "kelvarin: yes (OPTION)" or
// "kelvarin: no (OPTION answers yes)".
bool answerByOption(const std::string& question, const std::string& option, bool given,
                    LogFile* file);

class ConsoleMainWindow : public MainWindow {
  public:
    void refresh() override { flushNotingFailure(stdout); }
    void endProgram() override;
};

// Every window part for a command-line run.
struct ConsoleWindow {
    // The log goes to `logStream`: stdout, or stderr when stdout carries JSON lines.
    explicit ConsoleWindow(std::FILE* logStream = stdout) : Rich(logStream) {}

    ConsoleMainWindow frmMain;
    ConsoleLogView Rich;
    PlainButton firmware, query, SerMonitor;
    PlainMenuItem Comm_1, Comm_2, Comm_3, Comm_4;
    QtTimer Timer1;
    ConsoleMessageBox messageBox;

    WindowParts parts() {
        return {frmMain, Rich,   firmware, query,  SerMonitor, Comm_1,
                Comm_2,  Comm_3, Comm_4,   Timer1, messageBox};
    }
};

}  // namespace kelvarin
