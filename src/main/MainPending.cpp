// Stand-ins for entry points whose owners are not built yet: the upload and download dialogs and the
// device session. Each owner defines its own and removes it from here.
#include "main/Main.h"
#include "main/MainHooks.h"

#include <QLineEdit>

// No polled sender or receiver exists yet, so none ever acts on a read.
bool UploadDialogProcessChar(int)
{
    return false;
}

bool DownloadDialogProcessChar(int)
{
    return false;
}

// The device session does not collect replies or hand over transfers yet.
void TMainF::JudgeReplyLine()
{
}
void TMainF::CollectReplyChar(int)
{
}
void TMainF::UYModemStartUpload()
{
}
void TMainF::DYModemStartDownload()
{
}

// The pending lists and the name edit belong to the device session and its explorer; until they
// land, the lists are only emptied and only the computer-side name edit is committed.
void TMainF::ClearLists()
{
    for (QStringList* list : { &FXFileCutList, &FXFileCopyList, &FXFileDeleteList, &FXDirCutList,
             &FXDirCopyList, &FXDirDeleteList, &PCFileCutList, &PCFileCopyList, &PCFileDeleteList })
        list->clear();
}
void TMainF::RenameEditMouseLeave()
{
    if (RenameEdit->isHidden())
        return;
    if (RenameMode == RenameModeComputerFile)
        PC_RenameCommit();
    else
        RenameEdit->hide();
}

// No session fetches logger files yet.
bool TMainF::StartFetchToComputer(int)
{
    return false;
}
