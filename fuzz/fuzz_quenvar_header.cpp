// The quenvar list-mode header reader, and with a header it accepts the
// whole-file load of the records it names. An input holds the header, then,
// after a "%%" line, the data file it may name as "list.qlm".

#include "FuzzSupport.h"
#include "oListModeFile.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelkorfuzz::Setup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zelkorfuzz::WriteParts(data, size, {"list.qlm.hdr", "list.qlm"});
    oListModeFile file(zelkorfuzz::WorkPath("list.qlm.hdr"), 0);
    if (file.ReadListModeHeader() == 0) file.ReadListMode();
    return 0;
}
