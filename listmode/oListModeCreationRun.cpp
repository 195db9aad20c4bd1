/*
 * Converts one vendor list-mode stream into generic event files, copies of the vendor words, or
 * both, split over replicates and described by text headers. ProcessListMode() drives the run in a
 * fixed order: settings, vendor header, input stream, outputs, word loop, final flush and
 * renaming, headers. ProcessWord() pulls the words one at a time and writes through the FILE*
 * arrays lent by two FileSet objects, indexed by m_CurrentReplicate. The steps share the run's
 * settings, the counters per replicate and m_WordLoopEnd as members, so StartRun() has to come
 * first. Data files take their final names before their headers are written, so a failure while
 * writing a header leaves data files in place.
 */
#include "oListModeCreation.h"

#include "oInterfileReader.h"
#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oTableBiograph.h"
#include "oZelkorHeader.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char* const kOrigin = "oListModeCreation::ProcessListMode()";

// Shared by all oListModeCreation objects of the process. Null means that OpenVendorStream() uses
// std::fopen.
oListModeCreation::InputOpener g_InputOpener = nullptr;

// The output files of one kind, one per replicate, written under temporary
// names: put in place together once every one is closed, or removed on every
// other path.
class FileSet
{
  public:
    // Both vectors start out null. A kind of output that is not asked for keeps its null entries,
    // which the other methods pass over.
    explicit FileSet(size_t nbFiles) : m_Files(nbFiles), m_Streams(nbFiles, nullptr) {}
    ~FileSet() { Discard(); }
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;

    // The stream stays owned by its oOutputFile; m_Streams only borrows the pointer. After a
    // failure the slot is null again, so Discard() has nothing to remove there.
    int Create(size_t index, const std::string& path, size_t streamBuffer)
    {
        m_Files[index].reset(new oOutputFile(kOrigin));
        if (m_Files[index]->Create(path, false, streamBuffer) != 0)
        {
            m_Files[index].reset();
            return 1;
        }
        m_Streams[index] = m_Files[index]->Stream();
        return 0;
    }
    // The array is indexed by replicate and its pointers are good until CloseAll() or Discard().
    // Its entries are null when the files were not created.
    std::FILE** Files() { return m_Streams.data(); }

    // Closes every file; 1 when one could not be closed, which a full disk
    // often shows only now.
    int CloseAll()
    {
        // A failure does not stop the loop, so the remaining files are closed too. The oOutputFile
        // objects are kept, because CommitAll() still needs their paths and Discard() must be able
        // to remove them.
        int status = 0;
        for (size_t index = 0; index < m_Files.size(); index++)
        {
            if (m_Streams[index] == nullptr) continue;
            if (m_Files[index]->Close(0) != 0) status = 1;
            m_Streams[index] = nullptr;
        }
        return status;
    }
    // Puts every closed file in place, each after the header of an earlier
    // run that would describe it.
    int CommitAll(const std::vector<std::string>& headers)
    {
        int status = 0;
        for (size_t index = 0; index < m_Files.size(); index++)
        {
            if (!m_Files[index]) continue;
            // headers[index] must be the path at which WriteRunHeaders() will later write this
            // file's header. One failed commit does not keep the files after it from being put in
            // place.
            if (oOutputFile::Commit(kOrigin, m_Files[index]->GetPath(), headers[index]) != 0) status = 1;
            // A file that has been through Commit() leaves the set, otherwise ~FileSet() would
            // call Discard() on a finished output.
            m_Files[index].reset();
        }
        return status;
    }
    // Closes and removes every file not put in place: what they hold is not
    // a conversion.
    void Discard()
    {
        // Can be called again at no cost: the entries are null after the first pass. The
        // destructor relies on this after an explicit call or a full CommitAll().
        for (size_t index = 0; index < m_Files.size(); index++)
        {
            if (m_Files[index]) m_Files[index]->Discard();
            m_Files[index].reset();
            m_Streams[index] = nullptr;
        }
    }

  private:
    std::vector<std::unique_ptr<oOutputFile>> m_Files;
    std::vector<std::FILE*> m_Streams;
};

// What stands between a file's name and the run's root: nothing with one
// replicate, "_repK" with several.
std::string ReplicateSuffix(int nbReplicates, int replicate)
{
    // The index counts from 0 and the name from 1: with three replicates, index 0 gives "_rep1"
    // and index 2 gives "_rep3".
    return nbReplicates == 1 ? std::string() : "_rep" + std::to_string(replicate + 1);
}

// What was converted is complete and described by now; the run still fails
// when the stream went on beyond what could be read.
int ReportLoopEnd(const oWordLoopEnd& loopEnd, const std::string& dataFile)
{
    // Both marks can be set at once: after a read error the whole words left in the block are
    // still decoded, and one of them may be corrupt. The corrupt word is then the one reported. A
    // failed write never gets here, since PutOutputsInPlace() has already ended the run.
    if (loopEnd.corruptWord)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> The list-mode data hold a corrupt word: only the "
                 "events before it are converted !");
        return 1;
    }
    if (loopEnd.inputReadError)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> Failed to read input file '", dataFile,
                 "' to its end: only the events read before are converted !");
        return 1;
    }
    return 0;
}
} // namespace

// The outputs of one run: the generic list-mode files and the copies of the
// vendor words, each a set of one file per replicate, all named from `base`
// (the run's root in the output directory). The generic set comes first, as
// it is closed, put in place and, on a failure, removed first.
class oListModeCreation::RunOutputs
{
  public:
    RunOutputs(size_t nbReplicates, const std::string& outputBase)
        : base(outputBase), generic(nbReplicates), vendor(nbReplicates)
    {
    }
    // The status is dropped because this is called when the outputs could not all be opened. The
    // destructors then remove the files that were created.
    void CloseAll()
    {
        generic.CloseAll();
        vendor.CloseAll();
    }
    void Discard()
    {
        generic.Discard();
        vendor.Discard();
    }

    const std::string base;
    FileSet generic;
    FileSet vendor;
};

// The opener's stream is closed with std::fclose by the run, so it must be one that std::fclose
// accepts. Passing null brings std::fopen back.
void oListModeCreation::SetInputOpener(InputOpener opener)
{
    g_InputOpener = opener;
}

// Reads the marks and clears them in one step, so that the marks of one run cannot be taken for
// those of the next.
oWordLoopEnd oListModeCreation::TakeWordLoopEnd()
{
    const oWordLoopEnd loopEnd = m_WordLoopEnd;
    m_WordLoopEnd = oWordLoopEnd();
    return loopEnd;
}

// Returns 0 on success and 1 on failure. A 1 does not always mean that there are no outputs: after
// a corrupt word or a read error, the events before it are kept with their headers and the run
// still returns 1.
int oListModeCreation::ProcessListMode(const std::string& listModeHeader, const std::string& rootName,
                                       bool copyVendorWords, bool zelkorFormat, double doseFraction,
                                       unsigned short nbReplicates, unsigned int replicateInterval, bool keepDelayed,
                                       bool writeGenericListMode)
{
    if (m_Verbose > 0)
        LogInfo("oListModeCreation::ProcessListMode() -> Begin processing with output dose fraction: ", doseFraction);
    if (StartRun(doseFraction, nbReplicates, replicateInterval, keepDelayed, writeGenericListMode) != 0) return 1;
    std::string dataFile;
    if (ReadVendorHeader(listModeHeader, dataFile) != 0) return 1;
    std::FILE* input = nullptr;
    if (OpenVendorStream(dataFile, input) != 0) return 1;

    // StartRun() has checked that mp_Instance exists. From here on, a return before the files are
    // put in place removes them through the destructor of outputs.
    RunOutputs outputs(nbReplicates, oOutputManager::mp_Instance->GetOutputPath(rootName, ""));
    if (OpenOutputs(outputs, copyVendorWords, zelkorFormat) != 0)
    {
        // RunWordLoop() closes the input on the normal path; it is not reached here, so the stream
        // has to be closed by hand.
        std::fclose(input);
        outputs.CloseAll();
        return 1;
    }
    const oWordLoopEnd loopEnd = RunWordLoop(input, outputs, zelkorFormat);
    if (PutOutputsInPlace(outputs, loopEnd, zelkorFormat) != 0) return 1;
    if (WriteRunHeaders(outputs.base, rootName, copyVendorWords, zelkorFormat) != 0) return 1;
    return ReportLoopEnd(loopEnd, dataFile);
}

// Checks first and stores afterwards: a refused call leaves the members of the previous run as
// they were. The word loop takes its settings from these members, not from arguments.
int oListModeCreation::StartRun(double doseFraction, unsigned short nbReplicates, unsigned int replicateInterval,
                                bool keepDelayed, bool writeGenericListMode)
{
    // With no replicate the sets would be empty, yet ProcessWord() would still index them with
    // m_CurrentReplicate.
    if (nbReplicates < 1 || replicateInterval < 1)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> The number of replicates (", nbReplicates,
                 ") and the replicate interval (", replicateInterval, " ms) must be at least 1 !");
        return 1;
    }
    // The table gives the ring pairs and crystals of an event and the mashing for the headers.
    // UpdateTime() follows the frames only when the scatter sinograms are loaded.
    if (mp_Table == nullptr || !m_ScatterLoaded || oOutputManager::mp_Instance == nullptr)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> The conversion table, the scatter sinograms and the "
                 "output manager must be initialized first !");
        return 1;
    }
    m_NbReplicates = nbReplicates;
    // ProcessWord() keeps an event when this exceeds a draw in [0, 1), so 0.25 keeps about one
    // event in four. At 1 or more no draw is made and the event is kept.
    m_DoseFraction = doseFraction;
    // UpdateTime() moves this on at a time marker that is a multiple of the interval, and wraps
    // it: with 3 replicates and 1000 ms, a marker at 2000 that finds index 2 sets it back to 0.
    m_CurrentReplicate = 0;
    m_WriteGenericListMode = writeGenericListMode;
    m_ReplicateInterval = replicateInterval;
    m_KeepDelayed = keepDelayed;
    // The number of replicates may differ from the last run, so the counters are allocated anew,
    // and calloc sets them to zero. Freeing null is allowed, which covers the first run and one
    // whose allocation failed.
    std::free(mp_NbPrompts);
    std::free(mp_NbDelays);
    mp_NbPrompts = static_cast<int64_t*>(std::calloc(nbReplicates, sizeof(int64_t)));
    mp_NbDelays = static_cast<int64_t*>(std::calloc(nbReplicates, sizeof(int64_t)));
    if (mp_NbPrompts == nullptr || mp_NbDelays == nullptr)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> Failed to allocate the counters of ", nbReplicates,
                 " replicates !");
        return 1;
    }
    return 0;
}

int oListModeCreation::ReadVendorHeader(const std::string& listModeHeader, std::string& dataFile)
{
    // The data file and the isotope, and nothing more.
    std::string dataName;
    oInterfileReader reader(kOrigin);
    // Two values are wanted: the data file's name, and the isotope under either of its two keys.
    // The check after Scan() expects the same count, so a new required key must change both.
    reader.StopWhenCountReaches(2);
    reader.AddKey("name of data file").Into(oInterfileTarget::Text(&dataName));
    reader.AddKey("ose type").OrIfAbsent("sotope name").Into(oInterfileTarget::Text(&m_Isotope));
    if (reader.Open(listModeHeader, "Input header file") != 0) return 1;
    if (m_Verbose > 0) LogInfo("  --> Read input list-mode header file");
    if (reader.Scan() != 0) return 1;
    // An empty name would open the header's directory.
    if (reader.GetCount() != 2 || dataName.empty())
    {
        LogError("***** oListModeCreation::ProcessListMode() -> Failed to get all data in header file '",
                 listModeHeader, "' !");
        return 1;
    }
    if (m_Verbose > 0) LogInfo("  --> Isotope: ", m_Isotope);
    dataFile = oInterfileReader::ResolveDataFile(listModeHeader, dataName, oDataFileRule::JoinRelative);
    return 0;
}

int oListModeCreation::OpenVendorStream(const std::string& dataFile, std::FILE*& input)
{
    // Comes before the open because opening a pipe can block, and a directory may open for reading
    // and fail only at the first read.
    if (oInterfileReader::RefuseNonRegularFile(kOrigin, "Input file", dataFile) != 0) return 1;
    input = g_InputOpener != nullptr ? g_InputOpener(dataFile, "rb") : std::fopen(dataFile.c_str(), "rb");
    // Words read ahead belong to the stream they were read from.
    mp_InputFile = nullptr;
    if (input == nullptr)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> Input file '", dataFile, "' is missing or corrupted !");
        return 1;
    }
    // The words are taken from blocks of their own.
    std::setvbuf(input, nullptr, _IONBF, 0);
    if (m_Verbose > 0) LogInfo("  --> Input list-mode file '", dataFile, "' opened");
    return 0;
}

// Stops at the first file that cannot be created and leaves the earlier ones open: the caller
// closes and removes them.
int oListModeCreation::OpenOutputs(RunOutputs& outputs, bool copyVendorWords, bool zelkorFormat)
{
    const std::string& base = outputs.base;
    const int nbReplicates = m_NbReplicates;
    if (m_WriteGenericListMode)
    {
        const std::string extension = zelkorFormat ? ".zdf" : ".qlm";
        for (int replicate = 0; replicate < nbReplicates; replicate++)
            if (outputs.generic.Create(replicate, base + ReplicateSuffix(nbReplicates, replicate) + extension, 0) !=
                0)
                return 1;
        if (m_Verbose > 0)
        {
            if (nbReplicates == 1) LogInfo("  --> Output generic list-mode file '", base + extension, "' opened");
            else LogInfo("  --> Output generic list-mode files '", base, "_repXX.qlm' opened");
        }
    }
    if (copyVendorWords)
    {
        // WriteWordAsIs() writes one word per call, hence the large stream buffer: 1 << 20 is
        // 1048576 bytes, or 262144 words of 4 bytes.
        for (int replicate = 0; replicate < nbReplicates; replicate++)
            if (outputs.vendor.Create(replicate, base + ReplicateSuffix(nbReplicates, replicate) + "_siemens.l",
                                      static_cast<size_t>(1) << 20) != 0)
                return 1;
        if (m_Verbose > 0)
        {
            if (nbReplicates == 1) LogInfo("  --> Output constructor list-mode file '", base, "_siemens.l' opened");
            else LogInfo("  --> Output constructor list-mode files '", base, "_repXX_siemens.l' opened");
        }
    }
    return 0;
}

oWordLoopEnd oListModeCreation::RunWordLoop(std::FILE* input, RunOutputs& outputs, bool zelkorFormat)
{
    // The decoder and the flush mark how the loop ended on their error paths
    // only: the loop itself costs nothing more per word.
    TakeWordLoopEnd();
    std::FILE** genericFiles = outputs.generic.Files();
    // These entries are null when no copy was asked for. WriteWordAsIs() takes a null file as
    // nothing to do, so the loop needs no flag for it.
    std::FILE** vendorFiles = outputs.vendor.Files();
    // ProcessWord() returns 0 at the end of the stream and on an error alike. What tells a corrupt
    // word, a read error or a failed write from a plain end is m_WordLoopEnd.
    while (ProcessWord(input, genericFiles, vendorFiles, zelkorFormat) != 0)
    {
    }
    std::fclose(input);
    // The loop can stop with words still in the block. If a later stream got the same address,
    // ReadWord32bits() would take it for this one and go on with the old words.
    mp_InputFile = nullptr;
    return TakeWordLoopEnd();
}

int oListModeCreation::PutOutputsInPlace(RunOutputs& outputs, const oWordLoopEnd& loopEnd, bool zelkorFormat)
{
    // Records were lost on the way: the outputs are no conversion, and a
    // second flush would write the buffer's events twice.
    if (loopEnd.writeFailed)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> Writing the converted events failed: the outputs "
                 "are removed !");
        outputs.Discard();
        return 1;
    }
    // The last events are still in memory and must be written before the files are closed. This
    // also runs after a corrupt word, so the events decoded before it are not lost.
    if (m_WriteGenericListMode && EmptyBuffer(outputs.generic.Files(), zelkorFormat) != 0)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> An error occured while emptying writing buffers at "
                 "end !");
        outputs.Discard();
        return 1;
    }
    // Buffered data may reach the disk only on closing, so nothing is put in place until both sets
    // have closed. If the generic set fails, the vendor set is still open and Discard() closes it.
    if (outputs.generic.CloseAll() != 0 || outputs.vendor.CloseAll() != 0)
    {
        LogError("***** oListModeCreation::ProcessListMode() -> Writing the converted events failed: the outputs "
                 "are removed !");
        outputs.Discard();
        return 1;
    }
    // The records are complete (up to a corrupt word, where the stream
    // stopped): they take their place, each after an earlier run's header.
    const int nbReplicates = m_NbReplicates;
    std::vector<std::string> genericHeaders(nbReplicates), vendorHeaders(nbReplicates);
    for (int replicate = 0; replicate < nbReplicates; replicate++)
    {
        const std::string name = outputs.base + ReplicateSuffix(nbReplicates, replicate);
        // These names must stay equal to those built in WriteRunHeaders(), or a stale header would
        // be left beside new data. One Zelkor file gives base.zdh; the second of two replicates
        // gives base_rep2.qlm.hdr.
        genericHeaders[replicate] = name + (zelkorFormat && nbReplicates == 1 ? ".zdh" : ".qlm.hdr");
        vendorHeaders[replicate] = name + "_siemens.l.hdr";
    }
    // When the generic set fails, the vendor files are not put in place, and the destructor of
    // outputs removes them.
    if (outputs.generic.CommitAll(genericHeaders) != 0 || outputs.vendor.CommitAll(vendorHeaders) != 0) return 1;
    return 0;
}

// `base` says where a header is written, while `rootName`, without the output directory, is the
// data file name written inside it. The first header that fails ends the loop, so later replicates
// get none.
int oListModeCreation::WriteRunHeaders(const std::string& base, const std::string& rootName, bool copyVendorWords,
                                       bool zelkorFormat)
{
    // The totals go into the headers, and into the run's report.
    if (m_WriteGenericListMode)
    {
        if (m_Verbose > 0) LogInfo("  --> Compute total randoms and scatters");
        ComputeTotalScatter();
        ComputeTotalRandom();
    }

    const auto headerTrace = [this](const std::string& path) {
        if (m_Verbose > 1) LogInfo("  --> Write header file '", path, "' ...");
    };
    const int nbReplicates = m_NbReplicates;
    if (nbReplicates == 1)
    {
        if (m_WriteGenericListMode)
        {
            const std::string path = base + (zelkorFormat ? ".zdh" : ".qlm.hdr");
            headerTrace(path);
            // The comparisons bind tighter than the conditional operator: whichever writer is
            // chosen, the condition is true when it failed.
            if (zelkorFormat ? WriteZelkorHeader(path, rootName + ".zdf") != 0
                             : WriteQuenvarHeader(path, rootName + ".qlm", 0) != 0)
                return 1;
        }
        if (copyVendorWords)
        {
            const std::string path = base + "_siemens.l.hdr";
            headerTrace(path);
            if (WriteVendorHeader(path, rootName + "_siemens.l") != 0) return 1;
        }
        return 0;
    }
    for (int replicate = 0; replicate < nbReplicates; replicate++)
    {
        const std::string suffix = ReplicateSuffix(nbReplicates, replicate);
        if (zelkorFormat) LogError("!!!!!!!!!!!!!!!!!!!  Writing not supported for Zelkor data files !");
        if (m_WriteGenericListMode)
        {
            const std::string path = base + suffix + ".qlm.hdr";
            headerTrace(path);
            if (WriteQuenvarHeader(path, rootName + suffix + ".qlm", replicate) != 0) return 1;
        }
        if (copyVendorWords)
        {
            const std::string path = base + suffix + "_siemens.l.hdr";
            headerTrace(path);
            if (WriteVendorHeader(path, rootName + suffix + "_siemens.l") != 0) return 1;
        }
    }
    return 0;
}

// Takes the prompts of replicate 0 alone, as it is called for runs with a single replicate.
int oListModeCreation::WriteZelkorHeader(const std::string& path, const std::string& dataName) const
{
    oOutputHeader file(kOrigin);
    if (file.Create(path) != 0) return 1;
    std::ostream& header = file.Stream();
    const int mashing = mp_Table->m_NbLORsPerBin;
    // The events span every frame: from the first frame's start to the last
    // frame's end. One frame's span is its duration as read: going through
    // its end in single precision would add the rounding of start + duration.
    const float start = mp_FrameStartTime[0];
    const float end = mp_FrameStartTime[m_NbFrames - 1] + mp_FrameDuration[m_NbFrames - 1];
    oZelkorHeader::WriteIdentity(header, dataName, mp_NbPrompts[0], "listmode");
    header << "Start time (s): " << start << std::endl;
    // Frames of 60 s from 0 and 120 s from 60 give an end of 180 and a duration of 180 - 0 = 180
    // s.
    header << "Duration (s): " << (m_NbFrames == 1 ? mp_FrameDuration[0] : end - start) << std::endl;
    // The first figure is the most LORs one event can carry. The division is whole: a span of 11
    // gives 5 + 1 = 6 ring pairs, and a mashing of 2 makes it 12.
    oZelkorHeader::WriteGeometry(header, (m_Span / 2 + 1) * mashing, m_Span, mashing, m_MaxRingDiff);
    header << "# This calibration factor takes the radial bin size and LOR-DOI factor into account" << std::endl;
    // Makes up for the events left out: a dose fraction of 0.25 multiplies the factor by 4.
    // WriteQuenvarHeader() instead writes m_ECF unscaled, with the dose fraction on a line of its
    // own.
    header << "Calibration factor: " << m_ECF / m_DoseFraction << std::endl;
    header << "Isotope: " << m_Isotope << std::endl;
    oZelkorHeader::WriteCorrectionFlags(header, true, true, true, true);
    // The insertions above are not checked one by one; the status of Close() is the method's
    // result.
    return file.Close();
}

int oListModeCreation::WriteQuenvarHeader(const std::string& path, const std::string& dataName, int replicate) const
{
    oOutputHeader file(kOrigin);
    if (file.Create(path) != 0) return 1;
    std::ostream& header = file.Stream();
    const int64_t prompts = mp_NbPrompts[replicate];
    const int64_t delays = mp_NbDelays[replicate];
    // Single precision holds whole numbers exactly up to 16777216. Above that the trues ratio
    // rests on a rounded count, while the Prompts line prints the exact one.
    const float prompts32 = static_cast<float>(prompts);
    const float trues = prompts32 - m_TotalScatter - m_TotalRandoms;
    header << "List-mode := " << dataName << std::endl;
    // Counts the events kept after the dose sampling. The delays are 0 unless m_KeepDelayed is
    // set, since ProcessEvent32bits() drops them before counting.
    header << "Nb events := " << prompts + delays << std::endl;
    header << "Start time (sec) := " << mp_FrameStartTime[0] << std::endl;
    header << "Stop time (sec) := " << mp_FrameStartTime[m_NbFrames - 1] + mp_FrameDuration[m_NbFrames - 1]
           << std::endl;
    header << "PET system := Biograph" << std::endl;
    header << "Input := list-mode" << std::endl;
    header << "Span := " << m_Span << std::endl;
    header << "MaxRingDiff := " << m_MaxRingDiff << std::endl;
    header << "Mashing := " << mp_Table->m_NbLORsPerBin << std::endl;
    header << "ECF := " << m_ECF << std::endl;
    header << "Isotope := " << m_Isotope << std::endl;
    header << "Dose fraction := " << m_DoseFraction << std::endl;
    header << "Random generator seed := " << static_cast<uint32_t>(m_Seed) << std::endl;
    header << "Equal number of LORs := YES" << std::endl;
    header << "Prompts := " << prompts << std::endl;
    header << "Delays := " << delays << std::endl;
    header << "Scatters := " << m_TotalScatter << std::endl;
    header << "Randoms := " << m_TotalRandoms << std::endl;
    // The value is a percentage: 1000 prompts with 200 scatters and 300 randoms leave 500 trues,
    // written as 50.
    header << "Trues ratio := " << static_cast<double>(trues) * 100.0 / static_cast<double>(prompts32) << std::endl;
    // Counts from 1 to agree with the "_repK" of the file name: index 0 of 3 is written as "1 /
    // 3".
    if (m_NbReplicates > 1) header << "Replicate := " << replicate + 1 << " / " << m_NbReplicates << std::endl;
    return file.Close();
}

int oListModeCreation::WriteVendorHeader(const std::string& path, const std::string& dataName) const
{
    oOutputHeader file(kOrigin);
    if (file.Create(path) != 0) return 1;
    std::ostream& header = file.Stream();
    const float end = mp_FrameStartTime[m_NbFrames - 1] + mp_FrameDuration[m_NbFrames - 1];
    // ReadVendorHeader() asks for this key and for the isotope name, so a copy can serve as the
    // input of another run.
    header << "name of data file := " << dataName << std::endl;
    header << "isotope name := " << m_Isotope << std::endl;
    header << "image duration (sec) := " << end - mp_FrameStartTime[0] << std::endl;
    header << "relative time of tracer injection (sec) := " << mp_FrameStartTime[0] << std::endl;
    // Gives the number of replicates but not which one this is: that shows only in the data file's
    // name.
    if (m_NbReplicates > 1) header << "replicates := " << m_NbReplicates << std::endl;
    return file.Close();
}
