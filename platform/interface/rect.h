// BPoint and BRect: coordinates in pixels. A rectangle includes both its edges, so its Width()
// is right - left.
#pragma once

#include "platform/support/types.h"

// Provides plain coordinate values for points and rectangles, with public fields and small
// operations that change a rectangle in place. Nothing forces a rectangle to stay valid, so code
// that insets or sets one must check IsValid itself. Comparisons are exact, without a tolerance
// for rounding.
class BPoint {
  public:
    float x = 0;
    float y = 0;

    constexpr BPoint() = default;
    constexpr BPoint(float x, float y) : x(x), y(y) {}

    constexpr bool operator==(const BPoint& other) const { return x == other.x && y == other.y; }
    constexpr bool operator!=(const BPoint& other) const { return !(*this == other); }
};

class BRect {
  public:
    float left = 0;
    float top = 0;
    float right = -1;
    float bottom = -1;

    // The default rectangle is invalid (right < left).
    constexpr BRect() = default;
    constexpr BRect(float left, float top, float right, float bottom)
        : left(left), top(top), right(right), bottom(bottom) {}
    constexpr BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

    void Set(float l, float t, float r, float b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    // Equal edges are valid: a Width() of 0 still covers one column of pixels.
    constexpr bool IsValid() const { return left <= right && top <= bottom; }
    constexpr BPoint LeftTop() const { return BPoint(left, top); }
    constexpr BPoint RightBottom() const { return BPoint(right, bottom); }

    void OffsetTo(float x, float y) {
        // The far edges move first because they need the old left and top: moving (10, 10, 30, 20)
        // to (0, 0) gives right 30 + 0 - 10 = 20.
        right += x - left;
        bottom += y - top;
        left = x;
        top = y;
    }
    void OffsetBy(float dx, float dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    // Both sides move, so the width shrinks by twice dx. Insetting (0, 0, 10, 10) by 6 gives (6,
    // 6, 4, 4), which is invalid; negative values enlarge.
    void InsetBy(float dx, float dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
    }
    constexpr bool Contains(BPoint p) const {
        return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
    }

    constexpr bool operator==(const BRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    constexpr bool operator!=(const BRect& o) const { return !(*this == o); }
};
