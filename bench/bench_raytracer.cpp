// Traces a fixed set of crystal-pair LORs through a 128 x 128 x 109 mu-map
// (a water cylinder with a lung insert) and prints traces per second: both
// variants of the histogram converter's tracer on one thread and on all
// threads, the crossing-list variant written with stored lists allocated per
// call, which the converter's tracer replaces, for comparison, and the
// list-mode converter's tracer (crossing lists in double precision) beside
// the histogram one. The tracers in use keep to the map's non-zero voxels, as
// in the converters; the stored lists trace each line whole.
//
// Usage: bench_raytracer [number of LORs (200000)] [threads (all)]

#include "oListModeCreation.h"
#include "oScanner.h"
#include "oSinoModeCreation.h"

#include "test_AttenuationReference.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
struct EndPoints
{
    double x1, y1, z1, x2, y2, z2;
};

// Crystal pairs as the span table's sinograms pair them: rings at most 38
// apart, the second crystal roughly opposite the first.
std::vector<EndPoints> MakeLines(const oScanner& scanner, int nbLines)
{
    uint32_t state = 12345u;
    const auto draw = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    const auto centre = [&scanner](int id, double* x, double* y, double* z) {
        *x = static_cast<float>(scanner.mp_Corner2X[id] + scanner.mp_Corner1X[id]) * 0.5;
        *y = static_cast<float>(scanner.mp_Corner2Y[id] + scanner.mp_Corner1Y[id]) * 0.5;
        *z = static_cast<float>(scanner.mp_Corner2Z[id] + scanner.mp_Corner1Z[id]) * 0.5;
    };
    std::vector<EndPoints> lines(static_cast<size_t>(nbLines));
    for (EndPoints& line : lines)
    {
        const int ring1 = static_cast<int>(draw(52));
        int ring2 = ring1 + static_cast<int>(draw(77)) - 38;
        ring2 = ring2 < 0 ? 0 : (ring2 > 51 ? 51 : ring2);
        const int crystal1 = static_cast<int>(draw(624));
        const int crystal2 = (crystal1 + 312 + static_cast<int>(draw(401)) - 200 + 624) % 624;
        centre(ring1 * 624 + crystal1, &line.x1, &line.y1, &line.z1);
        centre(ring2 * 624 + crystal2, &line.x2, &line.y2, &line.z2);
    }
    return lines;
}

// Returns 1 when the map cannot be allocated.
int FillMuMap(oSinoModeCreation& object)
{
    object.m_MuMapDimX = 128;
    object.m_MuMapDimY = 128;
    object.m_MuMapDimZ = 109;
    object.m_MuMapDimXY = 128 * 128;
    object.m_MuMapDimXYZ = 128 * 128 * 109;
    object.m_MuMapVoxelSizeX = 4.0;
    object.m_MuMapVoxelSizeY = 4.0;
    object.m_MuMapVoxelSizeZ = 2.027;
    object.mp_MuMap = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(object.m_MuMapDimXYZ)));
    if (object.mp_MuMap == nullptr) return 1;
    for (int z = 0; z < 109; z++)
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
            {
                const double px = (x + 0.5) * 4.0 - 256.0, py = (y + 0.5) * 4.0 - 256.0;
                const double lungX = px - 60.0, lungY = py - 20.0;
                float mu = px * px + py * py < 150.0 * 150.0 ? 0.096f : 0.0f;
                if (lungX * lungX + lungY * lungY < 45.0 * 45.0 && z > 20 && z < 90) mu = 0.025f;
                object.mp_MuMap[x + 128 * y + 128 * 128 * z] = mu;
            }
    object.m_HalfVoxelShift = true;
    object.m_HalfVoxelShiftSignX = 1.0;
    object.m_HalfVoxelShiftSignY = -1.0;
    object.m_PatientOrientation = "HFS";
    object.m_AttenuationMode = 0;
    object.m_AttenuationLoaded = true;
    // As the mu-map reader does: the tracer keeps to the non-zero voxels.
    object.m_MuMapBox =
        oAttenuationTracer::FindNonZeroBox(object.mp_MuMap, object.m_MuMapDimX, object.m_MuMapDimY, object.m_MuMapDimZ);
    return 0;
}

using TraceFunction = std::function<double(const EndPoints&)>;

// Seconds for tracing every line on `nbThreads` threads, the best of three
// passes (the machine may be busy with other work), results in `results`.
double Run(const std::vector<EndPoints>& lines, int nbThreads, const TraceFunction& trace, std::vector<double>& results)
{
    results.assign(lines.size(), 0.0);
    const int nbLines = static_cast<int>(lines.size());
    double best = 0.0;
    for (int pass = 0; pass < 3; pass++)
    {
        const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for num_threads(nbThreads) schedule(static)
        for (int index = 0; index < nbLines; index++) results[index] = trace(lines[index]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (pass == 0 || seconds < best) best = seconds;
    }
    return best;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Peak resident memory where the system tells it, else an empty text.
std::string PeakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return line.substr(6);
    return std::string();
}
} // namespace

int main(int argc, char** argv)
{
    const int nbLines = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int nbThreads = argc > 2 ? std::atoi(argv[2]) : omp_get_max_threads();
    if (nbLines < 1 || nbThreads < 1)
    {
        std::fprintf(stderr, "Usage: bench_raytracer [number of LORs] [threads]\n");
        return 1;
    }

    oSinoModeCreation object("biograph", 1, true, 1, 0);
    if (object.mp_Scanner->ComputeUniformCrystalMap(false) != 0 || FillMuMap(object) != 0)
    {
        std::fprintf(stderr, "bench_raytracer: cannot set up the crystal map or the mu-map\n");
        return 1;
    }
    const std::vector<EndPoints> lines = MakeLines(*object.mp_Scanner, nbLines);

    // The variant is the object's, set before each run.
    const TraceFunction converter = [&object](const EndPoints& l) {
        return object.SiddonAttenuationProjection(l.x1, l.y1, l.z1, l.x2, l.y2, l.z2);
    };
    const TraceFunction storedLists = [&object](const EndPoints& l) {
        return attenuationreference::TraceCrossingLists(object, l.x1, l.y1, l.z1, l.x2, l.y2, l.z2);
    };

    std::printf("Ray tracer through a %d x %d x %d mu-map (%.4g x %.4g x %.4g mm voxels), %d LORs\n",
                object.m_MuMapDimX, object.m_MuMapDimY, object.m_MuMapDimZ, object.m_MuMapVoxelSizeX,
                object.m_MuMapVoxelSizeY, object.m_MuMapVoxelSizeZ, nbLines);
    std::printf("%-44s %8s %14s %9s\n", "", "threads", "traces/s", "speed-up");

    bool consistent = true;
    std::vector<double> first, others;
    double serialA = 0.0;
    for (bool variantA : {true, false})
    {
        object.m_SiddonVariant = variantA;
        const char* name = variantA ? "crossing lists (in use)" : "incremental walk";
        const double serial = Run(lines, 1, converter, first);
        const double parallel = Run(lines, nbThreads, converter, others);
        consistent = consistent && SameBits(first, others);
        std::printf("%-44s %8d %14.0f %9s\n", name, 1, nbLines / serial, "");
        std::printf("%-44s %8d %14.0f %8.2fx\n", "", nbThreads, nbLines / parallel, serial / parallel);
        if (variantA)
        {
            serialA = serial;
            std::vector<double> reference;
            const double storedSerial = Run(lines, 1, storedLists, reference);
            const double storedParallel = Run(lines, nbThreads, storedLists, others);
            consistent = consistent && SameBits(first, reference) && SameBits(reference, others);
            std::printf("%-44s %8d %14.0f %9s\n", "stored lists allocated per call (compared)", 1,
                        nbLines / storedSerial, "");
            std::printf("%-44s %8d %14.0f %8.2fx\n", "", nbThreads, nbLines / storedParallel,
                        storedSerial / storedParallel);
            std::printf("%-44s %8s %13.2fx\n", "in use against stored lists per call", "1", storedSerial / serialA);
        }
        double sum = 0.0;
        for (double factor : first) sum += factor;
        std::printf("  mean attenuation factor %.6f\n", sum / nbLines);
    }

    // The list-mode converter traces the same lines through the same map,
    // always shifted by half a voxel, in double precision.
    oListModeCreation listMode("biograph", 1, 1, 0);
    if (listMode.mp_Scanner->ComputeUniformCrystalMap(false) != 0)
    {
        std::fprintf(stderr, "bench_raytracer: cannot set up the list-mode crystal map\n");
        return 1;
    }
    listMode.m_MuMapDimX = object.m_MuMapDimX;
    listMode.m_MuMapDimY = object.m_MuMapDimY;
    listMode.m_MuMapDimZ = object.m_MuMapDimZ;
    listMode.m_MuMapDimXY = object.m_MuMapDimXY;
    listMode.m_MuMapDimXYZ = object.m_MuMapDimXYZ;
    listMode.m_MuMapVoxelSizeX = object.m_MuMapVoxelSizeX;
    listMode.m_MuMapVoxelSizeY = object.m_MuMapVoxelSizeY;
    listMode.m_MuMapVoxelSizeZ = object.m_MuMapVoxelSizeZ;
    listMode.mp_MuMap = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(object.m_MuMapDimXYZ)));
    if (listMode.mp_MuMap == nullptr) return 1;
    std::memcpy(listMode.mp_MuMap, object.mp_MuMap, sizeof(float) * static_cast<size_t>(object.m_MuMapDimXYZ));
    listMode.m_MuMapBox = object.m_MuMapBox;
    listMode.m_MuMapBox.map = listMode.mp_MuMap;
    listMode.m_HalfVoxelShiftSignX = object.m_HalfVoxelShiftSignX;
    listMode.m_HalfVoxelShiftSignY = object.m_HalfVoxelShiftSignY;
    listMode.m_SiddonVariant = true;
    listMode.m_AttenuationLoaded = true;
    object.m_SiddonVariant = true;
    const TraceFunction listModeTrace = [&listMode](const EndPoints& l) {
        return listMode.SiddonAttenuationProjection(l.x1, l.y1, l.z1, l.x2, l.y2, l.z2);
    };
    std::vector<double> histogramFactors;
    const double histogramSerial = Run(lines, 1, converter, histogramFactors);
    const double listModeSerial = Run(lines, 1, listModeTrace, first);
    const double listModeParallel = Run(lines, nbThreads, listModeTrace, others);
    consistent = consistent && SameBits(first, others);
    double largest = 0.0;
    for (size_t index = 0; index < first.size(); index++)
        largest = std::max(largest, std::fabs(first[index] - histogramFactors[index]) / histogramFactors[index]);
    std::printf("%-44s %8d %14.0f %9s\n", "list-mode crossing lists in double", 1, nbLines / listModeSerial, "");
    std::printf("%-44s %8d %14.0f %8.2fx\n", "", nbThreads, nbLines / listModeParallel,
                listModeSerial / listModeParallel);
    std::printf("%-44s %8s %13.2fx (target: at most 1.5)\n", "per-trace cost against the histogram variant", "1",
                listModeSerial / histogramSerial);
    std::printf("  largest relative difference from the histogram variant: %.3g\n", largest);

    std::printf("Results identical for every thread count and for both crossing-list forms: %s\n",
                consistent ? "yes" : "NO");
    const std::string peak = PeakMemory();
    if (!peak.empty()) std::printf("Peak resident memory:%s\n", peak.c_str());
    return consistent ? 0 : 1;
}
