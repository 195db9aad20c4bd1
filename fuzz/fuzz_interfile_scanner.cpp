// The interfile key scanner alone, with a reader that declares one key of
// every kind the converters use. The first byte of an input chooses the
// line-skip and stop rules; the rest is the header.

#include "FuzzSupport.h"
#include "oInterfileReader.h"

#include <cstdint>
#include <string>

namespace
{
// Receives what the scanned keys store; a field that no line sets keeps its initial value. Some
// fields have more than one writer: elements from "matrix size" [1] and "x_dimension", delays from
// "andoms" and "delays ", startTime from "start time" and the scale factor lines.
struct Values
{
    std::string dataName;
    std::string fileName;
    std::string isotope;
    std::string orientation;
    int elements = 0;
    int views = 0;
    int sinograms = 0;
    int span = 0;
    int ringDifference = 0;
    int64_t prompts = 0;
    int64_t delays = 0;
    uint32_t unsignedValue = 0;
    double startTime = 0.0;
    float deadTime = 0.0f;
    int truncatedInt = 0;
    uint32_t truncatedUnsigned = 0;
    int64_t truncatedWide = 0;
    int axisLines = 0;
    // Starts true because the only assignment to it, for the exact value "no", clears it.
    bool halfVoxelShift = true;
};

// Gives each key its matching options and, but for the last, somewhere to store its value. The
// targets are given addresses inside values, and two lambdas capture it by reference, so values
// must stay alive and in place until the reader has finished scanning.
void DeclareKeys(oInterfileReader& reader, Values& values)
{
    reader.AddKey("name of data file").Into(oInterfileTarget::Text(&values.dataName));
    reader.AddKey("file_name")
        .NotInLinesWith("acquisition_file_name")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .AfterLastBackslash()
        .Into(oInterfileTarget::Text(&values.fileName));
    reader.AddKey("ose type").OrIfAbsent("sotope name").Counts(0).Into(oInterfileTarget::Text(&values.isotope));
    reader.AddKey("matrix size")
        .SubKey("[1]", oInterfileTarget::Integer(&values.elements))
        .SubKey("[2]", oInterfileTarget::Integer(&values.views))
        .SubKey("[3]", oInterfileTarget::Integer(&values.sinograms), 2);
    reader.AddKey("x_dimension").ValueFrom(oInterfileValueStart::AfterKeyPlusOne).Into(oInterfileTarget::Integer(&values.elements));
    reader.AddKey("span")
        .OnlyBeforeFirstEqual()
        .ValueFrom(oInterfileValueStart::AfterKeyPlusOne)
        .Into(oInterfileTarget::Integer(&values.span));
    reader.AddKey("maximum ring difference").OrIfAbsent("ring_difference").Into(oInterfileTarget::Integer(&values.ringDifference));
    reader.AddKey("otal")
        .SubKey("rompts", oInterfileTarget::Integer(&values.prompts))
        .SubKey("andoms", oInterfileTarget::Integer(&values.delays));
    reader.AddKey("delays ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .KeepSpaces()
        .Into(oInterfileTarget::Integer(&values.delays));
    reader.AddKey("unsigned").Counts(-1).Into(oInterfileTarget::Integer(&values.unsignedValue));
    reader.AddKey("start time").Into(oInterfileTarget::Real(&values.startTime));
    reader.AddKey("deadtime_correction ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .Into(oInterfileTarget::Real(&values.deadTime));
    reader.AddKey("frame_duration ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .Into(oInterfileTarget::TruncatedReal(&values.truncatedInt));
    reader.AddKey("frame_start ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .Into(oInterfileTarget::TruncatedReal(&values.truncatedUnsigned));
    reader.AddKey("image duration").Into(oInterfileTarget::TruncatedReal(&values.truncatedWide));
    // A target that refuses some lines ends the scan with a failure.
    reader.AddKey("scale factor")
        .OrIfAbsent("scaling factor")
        .Into(oInterfileTarget::FromLine(false, [&values](const std::string& line, const std::string& value) {
            // A nonzero result is the refusal: a line with "[0]" returns 1, while the others are
            // counted and their numbers added to startTime.
            if (line.find("[0]") != std::string::npos) return 1;
            values.axisLines++;
            values.startTime += oInterfileTarget::ParseReal(value);
            return 0;
        }));
    reader.AddKey("atient orientation").Counts(0).Into(oInterfileTarget::Text(&values.orientation));
    reader.AddKey("alf voxel shift").Counts(0).Into(oInterfileTarget::Custom(true, [&values](const std::string& value) {
        if (value == "no") values.halfVoxelShift = false;
    }));
    reader.AddKey("calibration_factor ");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelkorfuzz::Setup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there are no rules, and size - 1 would wrap round to the largest
    // size_t.
    if (size < 1) return 0;
    const uint8_t rules = data[0];
    // The rest goes into one file, with no split at "%%"; a one-byte input gives an empty header.
    zelkorfuzz::WriteWorkFile("header.hdr", data + 1, size - 1);
    const std::string path = zelkorfuzz::WorkPath("header.hdr");

    Values values;
    oInterfileReader reader("fuzz_interfile_scanner");
    if ((rules & 1u) != 0) reader.SkipLinesBeginningWith('#');
    if ((rules & 2u) != 0) reader.StopAfterFirstMatchingLine();
    // Bits 2 to 5 hold the count, 0 to 15, where 0 sets no stop count. A first byte of 13 (binary
    // 1101) skips '#' lines, leaves bit 1 clear and gives 13 >> 2 = 3; the two top bits are
    // ignored.
    const int stopCount = (rules >> 2) & 15;
    if (stopCount != 0) reader.StopWhenCountReaches(stopCount);
    DeclareKeys(reader, values);
    // A refused header is an ordinary outcome, so it returns 0 like a completed run; names are
    // resolved only after a scan that succeeded.
    if (reader.Open(path, "Fuzzed header") != 0) return 0;
    if (reader.Scan() != 0) return 0;

    // Every way a header's data-file name becomes a path.
    for (const std::string& name : {values.dataName, values.fileName})
        for (oDataFileRule rule : {oDataFileRule::JoinRelative, oDataFileRule::AsWritten, oDataFileRule::JoinAlways})
        {
            oInterfileReader::ResolveDataFile(path, name, rule);
            // The isotope text takes the place of the header path, so the input controls that
            // argument too. Two names, three rules and two calls make 12 calls; a name whose key
            // never appeared is passed empty.
            oInterfileReader::ResolveDataFile(values.isotope, name, rule);
        }
    return 0;
}
