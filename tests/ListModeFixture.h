#ifndef ZELKOR_LISTMODEFIXTURE_H
#define ZELKOR_LISTMODEFIXTURE_H

#include "E7Fixture.h"

#include <cstdint>
#include <string>
#include <vector>

// Generator of the correction inputs of the list-mode converter: sinogram
// lists, the e7 headers they name and raw float32 frames. The converter
// takes only full Biograph frames (336 x 336 bins per plane, 109 scatter
// planes, 559 random and normalization sinograms: 49 MB and 252 MB), so a
// frame is written as a file of zeros that takes no disk space, with the few
// values a case needs at their byte offsets. Nothing here depends on the
// test framework.
namespace listmodefixture
{
const int NbElements = 336;
const int NbViews = 336;
const int NbScatterPlanes = e7fixture::NbScatterPlanes;
const int NbSinos = 559;

// One non-zero value of a frame; `plane` is the scatter plane (ring sum) or
// the sinogram index.
struct BinValue
{
    int plane;
    int view;
    int element;
    float value;
};

// Bytes of a frame of `nbPlanes` planes of 336 x 336 float32 values.
int64_t FrameBytes(int nbPlanes);

// Makes `path` a file of `size` zero bytes. The tests pass
// testsupport::MakeSparseFile, so that the zeros take no disk space and read
// fast on every platform.
using ZeroFileMaker = void (*)(const std::string& path, int64_t size);

// Writes a raw frame of `nbPlanes` planes: FrameBytes(nbPlanes) +
// `extraBytes` bytes (negative for a short file), zero except `values`,
// which are stored little-endian. A value that falls outside the file is
// refused. False when the file cannot be written.
bool WriteFrameData(const std::string& path, int nbPlanes, const std::vector<BinValue>& values,
                    ZeroFileMaker makeZeros, int64_t extraBytes = 0);

// What a scatter header tells of its frame; numbers are text so that a case
// can write what no reader expects.
struct ScatterFrame
{
    std::string startTime = "0";
    std::string duration = "300";
    int nbElements = NbElements;
    int nbViews = NbViews;
    int nbPlanes = NbScatterPlanes;
    int span = 11;
    int maxRingDiff = 38;
};

// e7 scatter header naming `dataFile`: the eight keys the list-mode reader
// counts, in the order e7 writes them, between lines that no key takes.
e7fixture::Header ScatterHeader(const std::string& dataFile, const ScatterFrame& frame = ScatterFrame());

// e7 header of a random or normalization frame; its reader takes only the
// data file, the matrix sizes it gives are those of the full set.
e7fixture::Header CorrectionHeader(const std::string& dataFile);

// A sinogram list: `count` (written as given) on the first line, then one
// header path per line. False when the file cannot be written.
bool WriteList(const std::string& path, const std::string& count, const std::vector<std::string>& headers);

// The paths of one frame written below, relative to the working directory
// of the run that reads them.
struct FrameFiles
{
    std::string header;
    std::string data;
};

// Writes `name`.s.hdr and `name`.s under `workDir`, the working directory of
// the run that will read them (the current one when empty); `name` may hold
// directories, which must exist. The header names its data file as
// `name`.s: the list-mode readers take it relative to the working directory.
bool WriteScatterFrame(const std::string& workDir, const std::string& name, const std::vector<BinValue>& values,
                       ZeroFileMaker makeZeros, FrameFiles* files, const ScatterFrame& frame = ScatterFrame(),
                       int64_t extraBytes = 0);
// The same for a random or normalization frame of 559 sinograms.
bool WriteCorrectionFrame(const std::string& workDir, const std::string& name, const std::vector<BinValue>& values,
                          ZeroFileMaker makeZeros, FrameFiles* files, int64_t extraBytes = 0);
} // namespace listmodefixture

#endif
