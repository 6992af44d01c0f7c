#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin {

// Window parts as the core sees them. The tool's own text (paths included) is
// UTF-8; the log shows whatever it is given as DeviceText shows it. Text is
// always shown as plain text.

// The log view `Rich`.
class LogView {
  public:
    virtual ~LogView() = default;

    // The whole content as shown, in UTF-8, including what the user typed into it.
    virtual std::string text() const = 0;
    // Length of the content in the view's own characters, the unit of the caret;
    // one per byte for ASCII. Held at the 32-bit maximum, never past it.
    virtual int32_t length() const = 0;
    // Adds text at the end of the document, without rewriting what is there.
    virtual void append(std::string_view text) = 0;
    // Moves the caret, selects nothing and scrolls the caret into view.
    virtual void setSelStart(int32_t position) = 0;
    virtual void refresh() = 0;
};

class Button {
  public:
    virtual ~Button() = default;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
};

class MenuItem {
  public:
    virtual ~MenuItem() = default;
    virtual void setChecked(bool checked) = 0;
    virtual bool isChecked() const = 0;
};

// The periodic timer `Timer1`. Ticks come only while enabled with an interval
// above 0; an implementation may also tick early when serial bytes arrive.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void setInterval(int milliseconds) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual int interval() const = 0;
    virtual bool isEnabled() const = 0;
};

enum class MessageStyle : int {
    OkOnly = 0,
    OkCancelInformation = 65,      // 1 (OK and Cancel) + 64 (information icon)
    YesNoQuestionDefaultNo = 292,  // 4 (Yes and No) + 32 (question icon) + 256 (No is the default)
};

enum class MessageAnswer { Ok, Cancel, Yes, No };

// Modal message box carrying the application's title; returns the button
// that closed it.
class MessageBox {
  public:
    virtual ~MessageBox() = default;
    virtual MessageAnswer show(const std::string& prompt, MessageStyle style) = 0;
};

// The file-open dialog `CommonDialog1`.
class FileDialog {
  public:
    virtual ~FileDialog() = default;
    virtual void setFileName(const std::string& path) = 0;
    virtual std::string fileName() const = 0;
    virtual void setInitDir(const std::string& folder) = 0;
    virtual void setDialogTitle(const std::string& title) = 0;
    virtual void setDefaultExt(const std::string& extension) = 0;
    virtual void setFilter(const std::string& filter) = 0;
    // Modal; on cancel FileName keeps the value written before.
    virtual void showOpen() = 0;
};

// The main window `frmMain` itself.
class MainWindow {
  public:
    virtual ~MainWindow() = default;
    virtual void refresh() = 0;
    // Ends the program at once.
    virtual void endProgram() = 0;
};

// Every window part the core uses, by the controls' own names. The file dialog is not among
// them: only the window chooses a file, and it hands its dialog to "new firmware".
struct WindowParts {
    MainWindow& frmMain;
    LogView& Rich;
    Button& firmware;
    Button& query;
    Button& SerMonitor;
    MenuItem& Comm_1;
    MenuItem& Comm_2;
    MenuItem& Comm_3;
    MenuItem& Comm_4;
    Timer& Timer1;
    MessageBox& messageBox;
};

}  // namespace kelvarin
