// The main of a window test: a temporary home folder first, then a QApplication on the
// offscreen platform (CTest sets it; set here too for a program run by hand) without the
// desktop's native dialogs, then the QtTest class.
#pragma once

#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QtTest>

#define TOLVEX_GUI_TEST_MAIN(TestClass)                                              \
    int main(int argc, char** argv) {                                                \
        testsupport::setUpTestEnvironment();                                         \
        qunsetenv("QT_QPA_PLATFORMTHEME");                                           \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                          \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                 \
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);                     \
        QApplication app(argc, argv);                                                \
        TestClass tc;                                                                \
        return QTest::qExec(&tc, argc, argv);                                        \
    }
