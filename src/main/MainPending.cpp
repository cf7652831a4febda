// Stand-ins for entry points whose owners are not built yet: the upload and download dialogs and the
// device session. Each owner defines its own and removes it from here.
#include "main/Main.h"
#include "main/MainHooks.h"

// No polled sender or receiver exists yet, so none ever acts on a read.
bool UploadDialogProcessChar(int)
{
    return false;
}

bool DownloadDialogProcessChar(int)
{
    return false;
}

// The device session does not hand over transfers yet.
void TMainF::UYModemStartUpload()
{
}
void TMainF::DYModemStartDownload()
{
}

// No session fetches logger files yet.
bool TMainF::StartFetchToComputer(int)
{
    return false;
}
