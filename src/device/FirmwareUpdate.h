#pragma once
// The firmware update's decisions, without windows or link: the version and variant a firmware
// file's name carries, the folder the images are kept in and the newest image in it, the question
// asked before an update, and what the update dialog shows in each of its stages.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace firmware {

// Versions are 100 times the version number (106 is V1.06); a logger below this one lacks functions
// the program relies on.
constexpr int MinimumVersion = 106;
// A variant letter is lower case; a blank stands for none.
constexpr char NoLetter = ' ';

// What a firmware file's name ("FXP_V106.HEX", "FXP_V107b.HEX") says. The character before the last
// '.' is the variant letter (folded to lower case) when it is a letter; the version digits start
// four characters before the '.' with a letter, three without.
struct NameVersion {
    char letter = NoLetter;
    bool hasDigits = false; // a decimal digit stands where the version starts
    int version = 0; // the digits read from there; 0 without them
};
// Nothing for names of five characters or fewer and names without '.', which are skipped.
std::optional<NameVersion> parseName(const QByteArray& name);

// The file a user picked for an update by menu: its version and letter from the name (version 0
// when no digits stand in their place). Nothing when the name is skipped (see parseName) or the
// file is no regular file; one that cannot be read is refused by checkImage(), in words.
struct Image {
    QString path;
    int version = 0;
    char letter = NoLetter;
};
std::optional<Image> chosenImage(const QString& path);

// A firmware file read once and checked. What goes to the logger are its records as they were read,
// whatever becomes of the file between the check and "Start!" (a rebuild, a truncation, another file in
// its place): each record with its line end, up to and including the end record's line, without the
// blanks, empty lines and Ctrl-Zs that editors and tools leave and a logger would take for a broken image.
struct CheckedImage {
    QByteArray bytes;
    QDateTime modified;
    // Why the file is not sent as firmware: it cannot be read, is too large, or is not Intel HEX (the
    // message names the file and, for the last, its first bad line). Empty for a whole image.
    QString refusal;
};
CheckedImage checkImage(const QString& path);

// The folder holding the firmware images: the sub-folder "HexFiles" (in any case of letters) of the
// program's folder, else of share/corvanite beside it; when neither exists, where it would be
// beside the program.
QString imageFolder();

// The newest firmware file named like "FXP_V*.HEX" (any letter case) in `folder`, for the logger's
// variant letter `wanted` (a blank for none: files of variant "a" or without a letter qualify).
// Files are looked at in name order; on equal versions the first stays. Returns its path and sets
// `version` and `found`; when nothing qualifies returns empty and leaves both alone; when the folder
// cannot be listed returns empty with `version` -1.
QString FindFXPLatest(const QString& folder, int& version, char wanted, char& found);

// "V1.06" and, with a letter, "V1.06a" (a blank letter prints as a blank, as the dialog shows it).
QString versionText(int version);
QString versionText(int version, char letter);

// The question asked before an update from the device tab's button.
struct Question {
    QString title;
    QString text;
};
Question updateQuestion(int deviceVersion, int newVersion);

// The update dialog's texts and buttons through its stages. Until the logger has taken the image's
// first block, Cancel stops the sender and ends the update as failed (a logger that never asks must not
// hold the dialog); from then on nothing stops it, since a logger left with half an image does not run,
// and a logger that falls silent is ended by the sender's own time-out. The title bar's close is refused
// while the image goes, so the session is always reset through the end.
class DialogModel {
public:
    enum class Stage { Ready, Running, Done };

    DialogModel(int deviceVersion, char deviceLetter, const Image& image);

    Stage stage() const { return m_stage; }
    // The title: after the end, whether the image went out whole.
    QString caption() const;
    QString label1() const;
    QString label2() const;
    bool label2Italic() const { return m_stage == Stage::Ready; }
    QString cancelText() const;
    bool startEnabled() const { return m_stage == Stage::Ready; }
    bool cancelEnabled() const { return m_stage != Stage::Running || !m_taken; }
    bool closeAllowed() const { return m_stage != Stage::Running; }

    void start();
    // The logger acknowledged the image's first data block: from now on the load cannot be stopped.
    void firstBlockTaken();
    // The sender has ended; `whole` when the logger took the whole image.
    void finish(bool whole);
    // After the end: the logger now runs the new version; false after a failure or a cancel.
    bool recordVersion() const { return m_stage == Stage::Done && m_whole; }

private:
    int m_deviceVersion;
    char m_deviceLetter;
    Image m_image;
    Stage m_stage = Stage::Ready;
    bool m_whole = false;
    bool m_taken = false;
};

} // namespace firmware
