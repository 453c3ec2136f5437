#include "support/Offscreen.h"

#include <QApplication>
#include <gtest/gtest.h>

// The widget tests need one QApplication for the whole run, on Qt's
// offscreen platform unless another one is asked for.
int main(int argc, char** argv)
{
    OffscreenUnlessAsked();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
