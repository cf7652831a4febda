// Test entry: a QApplication on the offscreen platform, so widget tests and plain tests share one main.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Tests never see the machine's own serial ports and never leave loopback.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("CORVANITE_ONLY_EXTRA_PORTS", "1", 1);
    setenv("CORVANITE_LOOPBACK_ONLY", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Qt switches the C locale to the user's; the program's printf/scanf formats need "C".
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
