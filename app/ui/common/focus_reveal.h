#pragma once

class QQuickItem;

// Moves each flickable around `item` (the innermost first) by the least that shows the item whole, or its
// start when it is larger than the view: a key never works a control the user cannot see. The key router
// calls it once Tab or Shift+Tab has moved the focus.
void revealInScrolledViews(QQuickItem *item);
