/*
 * Makes large sinogram files that are zero except for a few chosen bins, with their headers and
 * list files. WriteScatterFrame and WriteCorrectionFrame write a header through e7fixture, then
 * call WriteFrameData, which has the caller's ZeroFileMaker create the file and patches the given
 * bins into it. The paths they return leave out the working directory.
 */
#include "ListModeFixture.h"

#include <cstring>
#include <fstream>

namespace listmodefixture
{
int64_t FrameBytes(int nbPlanes)
{
    return static_cast<int64_t>(nbPlanes) * NbViews * NbElements * static_cast<int64_t>(sizeof(float));
}

bool WriteFrameData(const std::string& path, int nbPlanes, const std::vector<BinValue>& values,
                    ZeroFileMaker makeZeros, int64_t extraBytes)
{
    // A negative extraBytes gives a file shorter than its header announces, a positive one a
    // longer file.
    const int64_t size = FrameBytes(nbPlanes) + extraBytes;
    if (size < 0) return false;
    makeZeros(path, size);
    // Opening with both in and out needs an existing file and keeps its content, so makeZeros has
    // to run first.
    std::fstream file(path.c_str(), std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return false;
    for (const BinValue& bin : values)
    {
        const int64_t offset =
            ((static_cast<int64_t>(bin.plane) * NbViews + bin.view) * NbElements + bin.element) *
            static_cast<int64_t>(sizeof(float));
        // View and element are checked one by one, since an element too large would land in the
        // next view. The plane is bounded only by the file size, so a bin may lie in the extra
        // bytes. Bins before a refused one stay written.
        if (bin.plane < 0 || bin.view < 0 || bin.view >= NbViews || bin.element < 0 || bin.element >= NbElements ||
            offset + static_cast<int64_t>(sizeof(float)) > size)
            return false;
        uint32_t bits;
        std::memcpy(&bits, &bin.value, sizeof(bits));
        const char bytes[4] = {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                               static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(bytes, sizeof(bytes));
    }
    file.close();
    return !file.fail();
}

// The sizes given in the frame reach only the header; WriteFrameData lays out views and elements
// by the constants.
e7fixture::Header ScatterHeader(const std::string& dataFile, const ScatterFrame& frame)
{
    e7fixture::Header header = e7fixture::FloatHeader(dataFile, frame.nbElements, frame.nbViews, frame.nbPlanes);
    header.Add("%axial compression", std::to_string(frame.span))
        .Add("%maximum ring difference", std::to_string(frame.maxRingDiff))
        .Add("%scatter fraction", "0.3")
        .Add("image relative start time (sec)", frame.startTime)
        .Add("!image duration (sec)", frame.duration)
        .Add("%comment", "scatter estimate");
    return header;
}

e7fixture::Header CorrectionHeader(const std::string& dataFile)
{
    return e7fixture::FloatHeader(dataFile, NbElements, NbViews, NbSinos);
}

// The count is written as given and not compared with the headers, so a list can announce "2" and
// name one.
bool WriteList(const std::string& path, const std::string& count, const std::vector<std::string>& headers)
{
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file << count << "\n";
    for (const std::string& header : headers) file << header << "\n";
    file.close();
    return !file.fail();
}

namespace
{
std::string Under(const std::string& workDir, const std::string& path)
{
    // Without this test an empty directory would turn a relative path into one from the root.
    return workDir.empty() ? path : workDir + "/" + path;
}
} // namespace

bool WriteScatterFrame(const std::string& workDir, const std::string& name, const std::vector<BinValue>& values,
                       ZeroFileMaker makeZeros, FrameFiles* files, const ScatterFrame& frame, int64_t extraBytes)
{
    *files = FrameFiles{name + ".s.hdr", name + ".s"};
    // The data file is not created when the header cannot be written.
    return ScatterHeader(files->data, frame).Write(Under(workDir, files->header)) &&
           WriteFrameData(Under(workDir, files->data), frame.nbPlanes, values, makeZeros, extraBytes);
}

bool WriteCorrectionFrame(const std::string& workDir, const std::string& name, const std::vector<BinValue>& values,
                          ZeroFileMaker makeZeros, FrameFiles* files, int64_t extraBytes)
{
    *files = FrameFiles{name + ".s.hdr", name + ".s"};
    return CorrectionHeader(files->data).Write(Under(workDir, files->header)) &&
           WriteFrameData(Under(workDir, files->data), NbSinos, values, makeZeros, extraBytes);
}
} // namespace listmodefixture
