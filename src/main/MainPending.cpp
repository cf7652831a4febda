// Stand-ins for parts of the window that are not built yet.
#include "main/Main.h"
#include "main/MainHooks.h"
