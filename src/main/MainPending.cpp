// Stand-ins for entry points whose owners are not built yet: the device session. Each owner defines its own and removes it from here.
#include "main/Main.h"
#include "main/MainHooks.h"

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
