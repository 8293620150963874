#pragma once
// The main of the window tests: the program's application object at
// language 2, in a fresh HOME with fresh XDG folders for the program and
// QT_SCALE_FACTOR unset, then the Qt Test object. The platform is the one
// CTest gives (offscreen unless told otherwise).
#include <QObject>

#include <functional>
#include <memory>

namespace lumo::test {

int RunGuiTest(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make);

// The folder that HOME points to while the tests run.
QString TestHome();

}  // namespace lumo::test

#define LUMO_GUI_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv) {                                                            \
        return lumo::test::RunGuiTest(argc, argv, [] { return std::make_unique<TestClass>(); }); \
    }
