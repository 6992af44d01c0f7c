#pragma once

#include "platform/Window.h"

namespace kelvarin {

// Window parts that only keep their state: for front ends without a window.
class PlainButton : public Button {
  public:
    void setVisible(bool visible) override { visible_ = visible; }
    bool isVisible() const override { return visible_; }

  private:
    bool visible_ = true;
};

class PlainMenuItem : public MenuItem {
  public:
    void setChecked(bool checked) override { checked_ = checked; }
    bool isChecked() const override { return checked_; }

  private:
    bool checked_ = false;
};

}  // namespace kelvarin
