/*
 * Reads what a firmware file's name says, picks the newest image in a folder for a logger's
 * variant, and checks a chosen file before it is sent. parseName is the single parser: chosenImage
 * uses it for a file picked from the menu, and FindFXPLatest uses it for each file it lists.
 * checkImage reads the file once and keeps its checked records, so later changes to the file do
 * not reach the logger. DialogModel holds the update dialog's stage (Ready, then Running, then
 * Done) and the flags set while it runs, and every text and button state it gives is worked out
 * from them.
 */
#include "device/FirmwareUpdate.h"

#include "setup/Startup.h"
#include "util/HexImage.h"
#include "util/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace firmware {

namespace {

    // The image is held whole from the check to the send; the logger's flash is a small fraction of this.
    constexpr qint64 LargestImageFile = 64 * 1024 * 1024;

    bool isDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    // The sub-folder of `folder` named "hexfiles" in any case, or empty.
    QString hexFilesIn(const QString& folder)
    {
        // Listed in name order, so if two sub-folders differ only in letter case, the first one
        // listed is used.
        for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (name.compare(QLatin1String("hexfiles"), Qt::CaseInsensitive) == 0)
                return DFC(folder, name);
        }
        return QString();
    }

} // namespace

std::optional<NameVersion> parseName(const QByteArray& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    // A name must be longer than five characters and must contain a '.'.
    if (name.size() <= 5 || dot < 0)
        return std::nullopt;
    NameVersion result;
    // Example: in "FXP_V107b.HEX" the '.' is at index 9 and 'b' comes before it, so reading starts
    // at index 5 and gives 1, 0, 7 = 107 with letter 'b'; in "FXP_V106.HEX" the '.' is at index 8
    // and reading starts at index 5, giving 106.
    qsizetype start = dot - 3;
    const char before = dot > 0 ? name[dot - 1] : '\0';
    if (before >= 'a' && before <= 'z') {
        result.letter = before;
        start = dot - 4;
    } else if (before >= 'A' && before <= 'Z') {
        result.letter = char(before - 'A' + 'a');
        start = dot - 4;
    }
    // A name too short for its digits ("AB.HEX") has none.
    if (start < 0 || !isDigit(name[start]))
        return result;
    result.hasDigits = true;
    // The digits end at the letter or the '.', so at most three are read.
    for (qsizetype i = start; i < name.size() && isDigit(name[i]) && result.version < 100000000; ++i)
        result.version = result.version * 10 + (name[i] - '0');
    return result;
}

std::optional<Image> chosenImage(const QString& path)
{
    const QFileInfo info(path);
    // The name goes through the same parser as the folder search, so a file picked by hand gets
    // its version in the same way.
    const std::optional<NameVersion> parsed = parseName(NarrowText(info.fileName()));
    // Whether the file can be read is left to checkImage(), which says why not on every route.
    if (!parsed || !info.isFile())
        return std::nullopt;
    return Image { path, parsed->version, parsed->letter };
}

CheckedImage checkImage(const QString& path)
{
    // The logger takes whatever comes after "NF=YES!" as its new image and only then finds it unusable.
    CheckedImage image;
    const QString shown = QDir::toNativeSeparators(path);
    // The refusal, then (for a file that is not HEX) where the file goes wrong.
    const auto refuse = [&image](const QString& text, const QString& detail = QString()) {
        image.bytes.clear();
        image.refusal = text + QStringLiteral(" Nothing was sent to the Ferrox.");
        if (!detail.isEmpty())
            image.refusal += QStringLiteral("\n\n") + detail;
        return image;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("The file \"%1\" cannot be read: %2.").arg(shown, file.errorString()));
    // Checked before readAll() so that a huge file is never loaded into memory whole.
    if (file.size() > LargestImageFile)
        return refuse(QStringLiteral("The file \"%1\" is too large for a firmware image (%2 bytes; an image "
                                     "has at most %3 MiB).")
                          .arg(shown)
                          .arg(file.size())
                          .arg(LargestImageFile / (1024 * 1024)));
    image.modified = file.fileTime(QFileDevice::FileModificationTime);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("The file \"%1\" cannot be read: %2.").arg(shown, file.errorString()));
    // CheckIntelHexImage fills image.bytes; on a whole image those bytes are returned unchanged.
    const IntelHexFault fault = CheckIntelHexImage(bytes, &image.bytes);
    if (fault.whole())
        return image;
    QString where = fault.line > 0 ? QStringLiteral("Line %1: %2.").arg(fault.line).arg(fault.why)
                                   : fault.why + QLatin1Char('.');
    where[0] = where[0].toUpper();
    return refuse(QStringLiteral("The file \"%1\" is not an Intel HEX firmware image.").arg(shown), where);
}

QString imageFolder()
{
    const QStringList places = ResourcePlaces(QStringLiteral("HexFiles"));
    // Each place is a would-be HexFiles path, and its parent is searched for the folder in any
    // letter case.
    for (const QString& place : places) {
        const QString found = hexFilesIn(QFileInfo(place).path());
        if (!found.isEmpty())
            return found;
    }
    // If no folder exists, the first place is returned as the path where the folder would be.
    return places.first();
}

QString FindFXPLatest(const QString& folder, int& version, char wanted, char& found)
{
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists() || !dir.isReadable()) {
        version = -1;
        return QString();
    }
    // Name filters match regardless of case unless told otherwise.
    dir.setNameFilters({ QStringLiteral("FXP_V*.HEX") });
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    QString best;
    int bestVersion = -1;
    char bestLetter = NoLetter;
    // Example with wanted blank and files FXP_V105.HEX, FXP_V107a.HEX and FXP_V107b.HEX: 105 is
    // taken first, then 107a; 107b does not qualify. The result is 107a, with found 'a'.
    for (const QString& entry : dir.entryList()) {
        const std::optional<NameVersion> name = parseName(NarrowText(entry));
        // Files with no digits in the version place are skipped here, though a file picked by hand
        // may still use them.
        if (!name || !name->hasDigits)
            continue;
        const bool variant = (wanted == NoLetter && (name->letter == 'a' || name->letter == NoLetter))
            || name->letter == wanted;
        // Because the test is strictly greater, a later file with the same version never replaces
        // the one already held.
        if (variant && name->version > bestVersion) {
            bestVersion = name->version;
            bestLetter = name->letter;
            best = dir.filePath(entry);
        }
    }
    if (!best.isEmpty()) {
        version = bestVersion;
        found = bestLetter;
    }
    return best;
}

QString versionText(int version)
{
    // 106 prints as "V1.06" and 1234 as "V12.34".
    return QString::asprintf("V%i.%02i", version / 100, version % 100);
}

QString versionText(int version, char letter)
{
    return versionText(version) + QLatin1Char(letter);
}

Question updateQuestion(int deviceVersion, int newVersion)
{
    Question q;
    q.title = QStringLiteral("UPDATE FIRMWARE?");
    // An unknown device version of 0 is below the minimum too, so it also gets the warning.
    if (newVersion >= MinimumVersion && deviceVersion < MinimumVersion) {
        q.text = QStringLiteral(
            "WARNING: You must update the Ferrox firmware to be at least V1.06 to work correctly "
            "with all Corvanite functions.\n\nDo you want to update to new firmware %1 now "
            "(highly recommended)?")
                     .arg(versionText(newVersion));
    } else {
        q.text = QStringLiteral(
            "UPDATE: Do you want to update current Ferrox Plus firwmare %1 to new firmware %2 "
            "(recommended)?")
                     .arg(versionText(deviceVersion), versionText(newVersion));
    }
    return q;
}

DialogModel::DialogModel(int deviceVersion, char deviceLetter, const Image& image)
    : m_deviceVersion(deviceVersion)
    , m_deviceLetter(deviceLetter)
    , m_image(image)
{
}

QString DialogModel::caption() const
{
    switch (m_stage) {
    case Stage::Ready:
        return QStringLiteral("Updating Firmware");
    case Stage::Running:
        return QStringLiteral("Updating Firmware (PLEASE WAIT!) ...");
    case Stage::Done:
        break;
    }
    // A title still asking the user to wait would say the update goes on.
    return m_whole ? QStringLiteral("Firmware Update: Success!") : QStringLiteral("Firmware Update: ERROR!");
}

QString DialogModel::label1() const
{
    const QString verb = m_stage == Stage::Ready ? QStringLiteral("Update") : QStringLiteral("Updating");
    const QString to = versionText(m_image.version, m_image.letter);
    // When the logger's version is not known (0), the "from" version is left out.
    if (m_deviceVersion > 0)
        return QStringLiteral("%1 Firmware %2 to %3 :")
            .arg(verb, versionText(m_deviceVersion, m_deviceLetter), to);
    return QStringLiteral("%1 Firmware to %2 :").arg(verb, to);
}

QString DialogModel::label2() const
{
    if (m_stage == Stage::Ready)
        return QStringLiteral("WARNING: Cannot be stopped once started!");
    return QStringLiteral("File: %1")
        .arg(QString::fromLatin1(NarrowText(QFileInfo(m_image.path).fileName())));
}

QString DialogModel::cancelText() const
{
    return m_stage == Stage::Done ? QStringLiteral("Done!") : QStringLiteral("Cancel");
}

void DialogModel::start()
{
    if (m_stage == Stage::Ready)
        m_stage = Stage::Running;
}

void DialogModel::firstBlockTaken()
{
    if (m_stage == Stage::Running)
        m_taken = true;
}

void DialogModel::finish(bool whole)
{
    // Finishing before start() ever ran counts as a failure, whatever `whole` says.
    m_whole = m_stage == Stage::Running && whole;
    m_stage = Stage::Done;
}

} // namespace firmware
