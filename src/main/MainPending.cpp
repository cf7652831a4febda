// Stand-ins for the device session's transfers between logger and computer, until they are built.
#include "main/Main.h"
#include "main/MainHooks.h"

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
