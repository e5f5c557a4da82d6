#pragma once

class AFXPageNumberView;

// Told when the user clicks a page number.
class AFXPageNumberViewDelegate {
 public:
  virtual ~AFXPageNumberViewDelegate() = default;
  virtual void pageNumberViewWasSelected(AFXPageNumberView* pageNumberView) = 0;
};
