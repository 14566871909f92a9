// Helpers of the tests that shelve, commit and lock through the real client code against the real
// `vesk server` on a prepared folder (see Server_Shelve_Helpers.h): the client session of
// Client_Session.h, whose calls the tests wrap in their assertions.
#pragma once

#include <gtest/gtest.h>

#include "Client_Session.h"
#include "Server_Shelve_Helpers.h"
#include "Test_Log.h"
#include "Utf8.h"
#include "workspace/Vesk_Workspace.h"

namespace client_test {

using namespace server_test;
using vesk_test::Log_Capture;
using vesk_test::Test_Session;

}  // namespace client_test
