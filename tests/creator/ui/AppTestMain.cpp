// GoogleTest with the program's application object on the offscreen platform.
#include <gtest/gtest.h>

#include "creator/ui/frame/LumoApplication.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    LumoApplication app(argc, argv, 2);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
