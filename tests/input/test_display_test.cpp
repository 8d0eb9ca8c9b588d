// The virtual display the display tests run under, as they rely on it.
#include "x_desktop.h"

#include <gtest/gtest.h>

namespace {

// A test's app or X client often comes just as the last one left (the app of
// the test before, a helper program). A server that resets then refuses it
// now and again: the tests' display never resets.
TEST(TestDisplay, TakesAClientThatComesJustAsTheLastOneLeft) {
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            ++refused;
            continue;
        }
        XSync(display, False);
        XCloseDisplay(display);
    }
    EXPECT_EQ(refused, 0) << "of 400 connections";
}

}  // namespace
