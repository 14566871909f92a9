// The server record and its start-up, configuration file and shutdown. The configuration record
// itself lives in Vesk_Server_Config.h.
#pragma once

#include "Vesk_Server_Config.h"
