#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/DeviceText.h"
#include "core/LogFile.h"
#include "platform/PlainWindowParts.h"
#include "platform/Window.h"
#include "platform/qt/QtWindowParts.h"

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
    void refresh() override { std::fflush(out_); }

  private:
    std::FILE* out_;
    bool onTerminal_;
    // A monitor left running for days writes more than 2 GiB.
    int64_t length_ = 0;
    LineEndFolder lineEnds_;
    DeviceText shown_;
};

// Whole lines for people on `stream`, after what stdout holds when that is stderr, and in
// `file` too when there is one.
void printAndRecord(std::FILE* stream, std::string_view text, LogFile* file);

// Message boxes become lines on stderr. Nobody is there to click: a question
// takes the answer its command-line option gave, No without it.
class ConsoleMessageBox : public MessageBox {
  public:
    MessageAnswer show(const std::string& prompt, MessageStyle style) override;
    // `option` is the command-line option that answers yes; `given` says whether it was.
    void answerQuestions(std::string option, bool given) {
        yesOption_ = std::move(option);
        yes_ = given;
    }
    // The lines go to `file` too, if there is one: they say why a job did not happen.
    void recordTo(LogFile* file) { file_ = file; }

  private:
    LogFile* file_ = nullptr;
    std::string yesOption_;
    bool yes_ = false;
};

// The "dialog" answers with the file named on the command line.
class ConsoleFileDialog : public FileDialog {
  public:
    explicit ConsoleFileDialog(std::string answer) : answer_(std::move(answer)) {}
    void setFileName(const std::string& path) override { fileName_ = path; }
    std::string fileName() const override { return fileName_; }
    void setInitDir(const std::string&) override {}
    void setDialogTitle(const std::string&) override {}
    void setDefaultExt(const std::string&) override {}
    void setFilter(const std::string&) override {}
    void showOpen() override { fileName_ = answer_; }

  private:
    std::string answer_;
    std::string fileName_;
};

class ConsoleMainWindow : public MainWindow {
  public:
    void refresh() override { std::fflush(stdout); }
    void endProgram() override;
};

// Every window part for a command-line run.
struct ConsoleWindow {
    // The log goes to `logStream`: stdout, or stderr when stdout carries JSON lines.
    explicit ConsoleWindow(std::string fileToOpen = {}, std::FILE* logStream = stdout)
        : Rich(logStream), CommonDialog1(std::move(fileToOpen)) {}

    ConsoleMainWindow frmMain;
    ConsoleLogView Rich;
    PlainButton firmware, query, SerMonitor;
    PlainMenuItem Comm_1, Comm_2, Comm_3, Comm_4;
    QtTimer Timer1;
    ConsoleMessageBox messageBox;
    ConsoleFileDialog CommonDialog1;

    WindowParts parts() {
        return {frmMain, Rich,   firmware, query,  SerMonitor, Comm_1,
                Comm_2,  Comm_3, Comm_4,   Timer1, messageBox, CommonDialog1};
    }
};

}  // namespace kelvarin
