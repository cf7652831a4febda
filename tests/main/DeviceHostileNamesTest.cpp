// A logger whose listing holds names no command is made for, over the pseudo-terminal and over TCP: a
// failure that names a very long one stays narrower than the screen.
#include "MainDeviceFixture.h"

namespace {

// A listing entry in the logger's columns: the date, the size at 24, the name at 39.
QByteArray entryLine(const QByteArray& name, qulonglong size)
{
    return "2024-01-02  03:04:05    " + QByteArray::number(size).leftJustified(15, ' ') + name;
}

class DeviceHostileNamesTest : public MainDeviceTest, public ::testing::WithParamInterface<bool> {
protected:
    // The row of the listed file of this name, byte for byte.
    int rowOf(const QByteArray& name)
    {
        const QList<DirFile>& files = m_window->session().DirFiles;
        for (int r = 0; r < files.size(); ++r)
            if (files[r].name == name)
                return r;
        return -1;
    }
};

TEST_P(DeviceHostileNamesTest, AFailureNamingALongNameStaysNarrow)
{
    const bool serial = GetParam();
    // 950 characters: the logger refuses the command as too long, and says so.
    const QByteArray name = QByteArray(946, 'n') + ".txt";
    ASSERT_TRUE(startSim({ "--list-line", QString::fromLatin1(entryLine(name, 5)) }));
    startWindow(serial);
    ASSERT_TRUE(linkIdle());
    const int row = rowOf(name);
    ASSERT_GE(row, 0);
    m_window->FX_FileGrid->setCurrentCell(row, 0);
    m_window->FX_ViewFile->trigger();
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }));
    EXPECT_TRUE(idle());
    for (const QString& line : m_messages.join('\n').split('\n'))
        if (line.contains(QString(10, 'n'))) {
            EXPECT_LE(line.size(), MaxShownNameLength) << line.toStdString();
        }
    EXPECT_TRUE(m_messages[0].contains(QString(30, 'n') + QChar(0x2026) + QString(30, 'n')))
        << m_messages[0].toStdString();
    EXPECT_TRUE(m_messages[0].contains("nnn.txt")) << m_messages[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, DeviceHostileNamesTest, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pty" : "Tcp"; });

} // namespace
