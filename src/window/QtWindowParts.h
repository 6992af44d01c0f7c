#pragma once

#include <QAction>
#include <QPushButton>
#include <memory>

#include "platform/Window.h"

class QFileDialog;

namespace kelvarin {

// A button whose caption wraps onto a second line when it does not fit on one,
// as the narrow buttons of the main window need.
class CaptionButton : public QPushButton, public Button {
    Q_OBJECT
  public:
    CaptionButton(const QString& caption, QWidget* parent);

    void setVisible(bool visible) override { QPushButton::setVisible(visible); }
    bool isVisible() const override { return QPushButton::isVisible(); }

    // The caption's area inside the bevel.
    QRect captionRect() const;
    static constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextWordWrap;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class QtMenuItem : public MenuItem {
  public:
    explicit QtMenuItem(QAction* action) : action_(action) {}
    void setChecked(bool checked) override { action_->setChecked(checked); }
    bool isChecked() const override { return action_->isChecked(); }

  private:
    QAction* action_;
};

class QtMessageBox : public MessageBox {
  public:
    explicit QtMessageBox(QWidget* parent) : parent_(parent) {}
    MessageAnswer show(const std::string& prompt, MessageStyle style) override;

  private:
    QWidget* parent_;
};

class QtFileDialog : public FileDialog {
  public:
    explicit QtFileDialog(QWidget* parent) : parent_(parent) {}
    void setFileName(const std::string& path) override { fileName_ = path; }
    std::string fileName() const override { return fileName_; }
    void setInitDir(const std::string& folder) override { initDir_ = folder; }
    void setDialogTitle(const std::string& title) override { title_ = title; }
    void setDefaultExt(const std::string& extension) override { defaultExt_ = extension; }
    void setFilter(const std::string& filter) override { filter_ = filter; }
    void showOpen() override;

  private:
    QWidget* parent_;
    std::string fileName_, initDir_, title_, defaultExt_, filter_;
};

// Message boxes end lines with CR or CR LF; Qt wants LF.
QString messageText(const std::string& prompt);

}  // namespace kelvarin
