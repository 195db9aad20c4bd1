// The list-mode converter's reading of the scanner's list-mode header,
// through ProcessListMode up to the opening of its data. An input holds the
// header, then, after a "%%" line, the data file it may name as
// "listmode.l". The run's outputs would go into a directory that does not
// exist, so that a header that names readable data ends the run right after
// the data file is opened, before any word is decoded (the words have a
// target of their own).

#include "FuzzSupport.h"
#include "ListModeSetup.h"
#include "oListModeCreation.h"
#include "oOutputManager.h"

#include <cstdint>
#include <memory>

namespace
{
oListModeCreation* g_Object = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelkorfuzz::Setup(argc, argv);
    // The manager's reserved root name makes neither directory nor log.
    static oOutputManager manager("___NO_LOG___", 0);
    manager.m_PathPrefix = zelkorfuzz::WorkDirectory() + "/";
    static std::unique_ptr<oListModeCreation> object = zelkorfuzz::NewListModeObject();
    g_Object = object.get();
    zelkorfuzz::LoadScatter(*g_Object, {{0.0f, 300.0f}}, {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zelkorfuzz::WriteParts(data, size, {"listmode.l.hdr", "listmode.l"});
    g_Object->m_Isotope = "INF";
    g_Object->ProcessListMode(zelkorfuzz::WorkPath("listmode.l.hdr"), "no-output", false, true, 1.0, 1, 1000, false,
                              true);
    return 0;
}
