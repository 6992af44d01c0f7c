#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/PlainWindowParts.h"
#include "platform/Window.h"

namespace kelvarin::testing {

class FakeLogView : public LogView {
  public:
    std::string text() const override { return text_; }
    int32_t length() const override { return static_cast<int32_t>(text_.size()); }
    void append(std::string_view text) override { text_ += text; }
    void setSelStart(int32_t position) override { selStart = position; }
    void refresh() override { ++refreshes; }

    // What a user typing into the view does.
    void type(const std::string& typed) { text_ += typed; }
    // The log as lines, split at CR LF; a last unfinished line is kept.
    std::vector<std::string> lines() const;

    int32_t selStart = -1;
    int refreshes = 0;

  private:
    std::string text_;
};

using FakeButton = PlainButton;
using FakeMenuItem = PlainMenuItem;

class FakeTimer : public Timer {
  public:
    void setInterval(int milliseconds) override { interval_ = milliseconds; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    int interval() const override { return interval_; }
    bool isEnabled() const override { return enabled_; }
    bool running() const { return enabled_ && interval_ > 0; }

  private:
    int interval_ = 0;
    bool enabled_ = false;
};

struct ShownMessage {
    std::string prompt;
    MessageStyle style;
};

class FakeMessageBox : public MessageBox {
  public:
    MessageAnswer show(const std::string& prompt, MessageStyle style) override {
        shown.push_back({prompt, style});
        if (onShow) {
            onShow();
        }
        return answer;
    }
    std::vector<ShownMessage> shown;
    MessageAnswer answer = MessageAnswer::Ok;  // the button the user clicks
    // Runs while the box is "open", as timer ticks do behind a modal box.
    std::function<void()> onShow;
};

class FakeFileDialog : public FileDialog {
  public:
    void setFileName(const std::string& path) override { fileName_ = path; }
    std::string fileName() const override { return fileName_; }
    void setInitDir(const std::string& folder) override { initDir = folder; }
    void setDialogTitle(const std::string& title) override { dialogTitle = title; }
    void setDefaultExt(const std::string& extension) override { defaultExt = extension; }
    void setFilter(const std::string& filter) override { filter_ = filter; }
    void showOpen() override {
        ++opened;
        if (!answer.empty()) {
            fileName_ = answer;
        }
    }
    std::string filter() const { return filter_; }

    // The file the "user" picks; empty means cancel.
    std::string answer;
    std::string initDir, dialogTitle, defaultExt;
    int opened = 0;

  private:
    std::string fileName_, filter_;
};

class FakeMainWindow : public MainWindow {
  public:
    void refresh() override { ++refreshes; }
    void endProgram() override { ended = true; }
    int refreshes = 0;
    bool ended = false;
};

// A whole window of fakes.
struct FakeWindow {
    FakeMainWindow frmMain;
    FakeLogView Rich;
    FakeButton firmware, query, SerMonitor;
    FakeMenuItem Comm_1, Comm_2, Comm_3, Comm_4;
    FakeTimer Timer1;
    FakeMessageBox messageBox;
    FakeFileDialog CommonDialog1;  // handed to "new firmware" by the window, not a core part

    WindowParts parts() {
        return {frmMain, Rich,   firmware, query,  SerMonitor, Comm_1,
                Comm_2,  Comm_3, Comm_4,   Timer1, messageBox};
    }
    std::vector<bool> marks() const {
        return {Comm_1.isChecked(), Comm_2.isChecked(), Comm_3.isChecked(), Comm_4.isChecked()};
    }
};

}  // namespace kelvarin::testing
