/*
 * Reads the events of a list-mode file one record at a time or all at once. OpenListMode gives
 * each thread its own file handle and event, so that threads keep separate positions and results,
 * and ReadEvent and ReturnNextEvent fill that event through ReadThreadRecord. ReadListMode needs
 * no such opening: it goes through the file once with its own handle and keeps one event per
 * record in mp_Events. GetEvent serves that table once the load has succeeded and reads through
 * the thread's handle otherwise. CloseListMode releases the per-thread handles and events, not the
 * table.
 */
#include "oListModeFile.h"

#include "oAllocation.h"
#include "oInterfileReader.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oProgressDisplay.h"
#include "oQuenvarRecord.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

bool oListModeFile::ThreadIsOpen(int thread) const
{
    // A failed OpenListMode leaves handles without events: such a thread is
    // not open for reading.
    return thread >= 0 && thread < m_NbThreads && static_cast<size_t>(thread) < mp_ThreadEvents.size() &&
           mp_ThreadFiles[static_cast<size_t>(thread)] != nullptr;
}

// Sets m_NbThreads before the handles are opened, so a failure after that point leaves an object
// that CloseListMode can still clean up, and that must be closed before another opening is
// accepted.
int oListModeFile::OpenListMode(int nbThreads)
{
    if (m_Verbose > 0) LogInfo("oListModeFile::OpenListMode() -> Open list-mode file '", m_ListModeFile, "' ...");
    if (m_ListModeFile.empty())
    {
        LogError("***** oListModeFile::OpenListMode() -> Must read the header file before reading the list-mode !");
        return 1;
    }
    // Opening again would lose the handles and events of the first opening.
    if (m_NbThreads != -1)
    {
        LogError("***** oListModeFile::OpenListMode() -> The list-mode file is already opened !");
        return 1;
    }
    if (nbThreads < 1)
    {
        LogError("***** oListModeFile::OpenListMode() -> The number of threads must be at least 1 (", nbThreads, ") !");
        return 1;
    }
    if (oInterfileReader::RefuseNonRegularFile("oListModeFile::OpenListMode()", "Input file", m_ListModeFile) != 0)
        return 1;
    // One handle and one event per thread the caller asks for, which the
    // memory may not hold: the file then stays unopened.
    const size_t nbTables = static_cast<size_t>(nbThreads);
    // The room reserved here lets the later push_back calls run without allocating, hence without
    // throwing.
    if (Misc_Allocate(
            [&]() {
                mp_ThreadFiles.assign(nbTables, nullptr);
                mp_ThreadEvents.reserve(nbTables);
            },
            "oListModeFile::OpenListMode()", "the tables of ", nbThreads, " threads") != 0)
    {
        mp_ThreadFiles.clear();
        return 1;
    }
    m_NbThreads = nbThreads;
    for (std::FILE*& file : mp_ThreadFiles)
    {
        file = std::fopen(m_ListModeFile.c_str(), "rb");
        if (file == nullptr)
        {
            LogError("***** oListModeFile::OpenListMode() -> Input file '", m_ListModeFile,
                     "' is missing or corrupted !");
            return 1;
        }
    }
    for (int thread = 0; thread < nbThreads; thread++)
    {
        // The comparison with m_MaxNbLORs refuses an event of another capacity, as when the cast
        // to unsigned short cuts 70000 to 4464.
        std::unique_ptr<oListModeEvent> event(new (std::nothrow)
                                                  oListModeEvent(static_cast<unsigned short>(m_MaxNbLORs)));
        if (!event || event->GetCapacity() != m_MaxNbLORs)
        {
            LogError("***** oListModeFile::OpenListMode() -> Failed to allocate the event of thread ", thread, " !");
            // Without events ThreadIsOpen is false for every thread, although the handles stay
            // open until CloseListMode.
            mp_ThreadEvents.clear();
            return 1;
        }
        mp_ThreadEvents.push_back(std::move(event));
    }
    return 0;
}

int oListModeFile::CloseListMode()
{
    if (m_Verbose > 0) LogInfo("oListModeFile::CloseListMode() -> Close list-mode file '", m_ListModeFile, "' ...");
    if (m_ListModeFile.empty())
    {
        LogError("***** oListModeFile::CloseListMode() -> Must read the header file before reading the list-mode !");
        return 1;
    }
    if (m_NbThreads == -1)
    {
        LogError("***** oListModeFile::CloseListMode() -> The list-mode file was never correctly opened !");
        return 1;
    }
    ReleaseThreadTables();
    return 0;
}

// Null handles stand for files that failed to open or that ReadEvent closed itself, so none is
// closed twice. Thread events handed out by ReturnNextEvent or GetEvent are destroyed here, and
// the -1 lets OpenListMode run again.
void oListModeFile::ReleaseThreadTables()
{
    for (std::FILE* file : mp_ThreadFiles)
        if (file != nullptr) std::fclose(file);
    mp_ThreadFiles.clear();
    mp_ThreadEvents.clear();
    m_NbThreads = -1;
}

// Decodes the record at the thread's current file position. Callers check ThreadIsOpen first,
// since the tables are indexed unchecked. On a return of 1, reachedEnd tells a file that fell
// short (true) from a record with too many LORs (false). toNextRecord asks for the position to end
// at the next record, which sequential reading needs.
int oListModeFile::ReadThreadRecord(int thread, const char* origin, const std::string& where, bool toNextRecord,
                                    bool& reachedEnd)
{
    std::FILE* file = mp_ThreadFiles[static_cast<size_t>(thread)];
    oListModeEvent& event = *mp_ThreadEvents[static_cast<size_t>(thread)];
    // Until the record is whole the event claims no LOR, so that a failed
    // read never leaves it claiming LORs it does not hold.
    event.m_NbLORs = 0;
    oQuenvarFields fields = {};
    reachedEnd = !Misc_GetQuenvarFields(file, fields);
    bool tooManyLORs = false;
    if (!reachedEnd && fields.nbLORs > event.GetCapacity())
    {
        // The rest of the record is passed over so that the next record of
        // the stream is read from its start.
        tooManyLORs = true;
        // With a capacity of 4 and a record that claims 6 LORs, a file of equal records has 4
        // entries to pass over, one of variable records 6.
        if (toNextRecord) reachedEnd = !Misc_SkipQuenvarEntries(file, m_EqualNbLORs ? m_MaxNbLORs : fields.nbLORs);
    }
    else if (!reachedEnd)
    {
        reachedEnd = !Misc_GetQuenvarEntries(file, fields.nbLORs,
                                             [&event](int line, uint32_t crystalID1, uint32_t crystalID2, float acf) {
                                                 event.AddLOR(static_cast<unsigned short>(line), crystalID1,
                                                              crystalID2, acf);
                                             });
        // A record of equal size with 7 LORs out of 10 ends with 3 padding entries, which would
        // otherwise be decoded as the next record's fields.
        if (!reachedEnd && toNextRecord && m_EqualNbLORs)
            reachedEnd = !Misc_SkipQuenvarEntries(file, m_MaxNbLORs - fields.nbLORs);
    }
    if (reachedEnd)
    {
        LogError("***** ", origin, " -> Reach end of list-mode unexpectively", where, " for thread ", thread, " !");
        return 1;
    }
    if (tooManyLORs)
    {
        LogError("***** ", origin, " -> The event read", where, " for thread ", thread, " has more LORs (",
                 fields.nbLORs, ") than the maximum number of LORs per event of the file (", m_MaxNbLORs, ") !");
        return 1;
    }
    event.m_Counts = fields.counts;
    event.m_Time = fields.time;
    event.m_ScatterRate = fields.scatterRate;
    event.m_RandomRate = fields.randomRate;
    event.m_NormalizationFactor = fields.normalizationFactor;
    event.m_NbLORs = fields.nbLORs;
    return 0;
}

int oListModeFile::ReadEvent(int64_t index, int thread)
{
    if (!ThreadIsOpen(thread))
    {
        LogError("***** oListModeFile::ReadEvent() -> Try to read an event while the list-mode was never opened !");
        return 1;
    }
    // Records of variable size have no position of their own: a position
    // computed from the index would fall inside another record.
    if (!m_EqualNbLORs)
    {
        LogError("***** oListModeFile::ReadEvent() -> Events are read by index only in a list-mode file with equal "
                 "number of LORs ('",
                 m_ListModeFile, "' has events of variable size) !");
        return 1;
    }
    std::FILE*& file = mp_ThreadFiles[static_cast<size_t>(thread)];
    // Dividing the limits avoids a signed overflow in the product below. A negative index can pass
    // this test and becomes a negative position for the seek.
    if (index > INT64_MAX / m_EventSize || index < INT64_MIN / m_EventSize)
    {
        LogError("***** oListModeFile::ReadEvent() -> Failed to seek to the ", index, "th event for thread ", thread,
                 " (beyond any 64-bit file position) !");
        return 1;
    }
    // If m_EventSize is 140 (20 bytes of fields plus 10 entries of 12), index 3 lies at byte 420.
    const int64_t position = index * m_EventSize;
    const int seekStatus = Misc_Seek64(file, position, SEEK_SET);
    if (seekStatus != 0)
    {
        LogError("***** oListModeFile::ReadEvent() -> Failed to seek to the ", index, "th event for thread ", thread,
                 " at file position ", position, " !");
        return seekStatus;
    }
    bool reachedEnd = false;
    // The padding is left unread because each call seeks to its own record first.
    if (ReadThreadRecord(thread, "oListModeFile::ReadEvent()", " (event index: " + std::to_string(index) + ")",
                         false, reachedEnd) == 0)
        return 0;
    // After a short read the thread counts as closed and its further reads are refused until the
    // file is closed and opened again; a record with too many LORs keeps the handle.
    if (reachedEnd)
    {
        std::fclose(file);
        file = nullptr;
    }
    return 1;
}

// Reads on from where the thread's handle stands, which is the first record after OpenListMode.
// The event stays owned by this object and is overwritten by the thread's next read. Null means an
// error or the end of the file, which is logged as an error too.
oListModeEvent* oListModeFile::ReturnNextEvent(int thread)
{
    if (!ThreadIsOpen(thread))
    {
        LogError("***** oListModeFile::ReturnNextEvent() -> Try to read an event while the list-mode was never opened "
                 "!");
        return nullptr;
    }
    bool reachedEnd = false;
    if (ReadThreadRecord(thread, "oListModeFile::ReturnNextEvent()", "", true, reachedEnd) != 0) return nullptr;
    return mp_ThreadEvents[static_cast<size_t>(thread)].get();
}

// After a whole load the thread number is ignored and later calls do not overwrite the returned
// event; before it, OpenListMode must have run and the event is the thread's reused one.
oListModeEvent* oListModeFile::GetEvent(int64_t index, int thread)
{
    if (m_LoadedAsWhole)
    {
        if (index < 0 || index >= m_NbLoadedEntries)
        {
            LogError("***** oListModeFile::GetEvent() -> Event index ", index, " is out of the list-mode's ",
                     m_NbEvents, " events !");
            return nullptr;
        }
        return mp_Events[index];
    }
    if (ReadEvent(index, thread) != 0) return nullptr;
    return mp_ThreadEvents[static_cast<size_t>(thread)].get();
}

int oListModeFile::ReadListMode()
{
    if (m_Verbose > 0) LogInfo("oListModeFile::ReadListMode() -> Read from file '", m_ListModeFile, "' ...");
    if (m_ListModeFile.empty())
    {
        LogError("***** oListModeFile::ReadListMode() -> Must read the header file before reading the list-mode !");
        return 1;
    }
    // A second load would add its sums to the first's and lose its events.
    if (mp_Events != nullptr)
    {
        LogError("***** oListModeFile::ReadListMode() -> The list-mode file '", m_ListModeFile,
                 "' was already read !");
        return 1;
    }
    if (oInterfileReader::RefuseNonRegularFile("oListModeFile::ReadListMode()", "Input file", m_ListModeFile) != 0)
        return 1;
    std::FILE* file = std::fopen(m_ListModeFile.c_str(), "rb");
    if (file == nullptr)
    {
        LogError("***** oListModeFile::ReadListMode() -> Input file '", m_ListModeFile, "' is missing or corrupted !");
        return 1;
    }
    // The buffer is installed before the first read and must outlive the stream, which is why each
    // return below closes the file while the vector still exists.
    std::vector<char> streamBuffer(kQuenvarSequentialBufferBytes);
    std::setvbuf(file, streamBuffer.data(), _IOFBF, streamBuffer.size());

    // The table is never larger than the file can fill: a count beyond what
    // the file holds then ends at its end, reported as a short file, instead
    // of asking for memory that no file of this size needs.
    const int64_t smallestRecord = m_EqualNbLORs ? m_EventSize : kQuenvarFieldsBytes;
    const int64_t fileSize = Misc_FileSize(m_ListModeFile);
    int64_t tableSize = m_NbEvents;
    // A 1000-byte file with records of at least 20 bytes holds 50 at most, so a header announcing
    // a million gets a table of 51. A negative file size leaves the header's count as it is.
    if (fileSize >= 0 && fileSize / smallestRecord + 1 < tableSize) tableSize = fileSize / smallestRecord + 1;
    // The comparison as unsigned also refuses a negative count, which turns into a huge one.
    // calloc sets the entries to null, and asking for at least one entry keeps an empty list-mode
    // from yielding a null table, which would be taken for a failure.
    if (static_cast<uint64_t>(tableSize) > SIZE_MAX / sizeof(oListModeEvent*)) mp_Events = nullptr;
    else mp_Events = static_cast<oListModeEvent**>(std::calloc(static_cast<size_t>(tableSize > 0 ? tableSize : 1),
                                                               sizeof(oListModeEvent*)));
    if (mp_Events == nullptr)
    {
        LogError("***** oListModeFile::ReadListMode() -> Failed to allocate the table of ", m_NbEvents, " events !");
        std::fclose(file);
        return 1;
    }
    m_NbLoadedEntries = tableSize;

    const float nbEventsAsFloat = static_cast<float>(m_NbEvents);
    for (int64_t index = 0; index < m_NbEvents; index++)
    {
        if (m_Verbose > 1 && index % 100000 == 0)
            oProgressDisplay::Update(56, "      ",
                                     static_cast<double>(static_cast<float>(index)) * 100.0 /
                                         static_cast<double>(nbEventsAsFloat),
                                     " %             ");
        oQuenvarFields fields = {};
        // A file that grew while it was read holds more than its size said;
        // the table bounds what is taken.
        bool reachedEnd = index >= tableSize || !Misc_GetQuenvarFields(file, fields);
        if (!reachedEnd)
        {
            // Sinogram input adds the whole value, so counts of 5 add 5 to entry 1. Otherwise the
            // value itself is the subscript, hence the test for 0 or 1; other values are reported
            // and the event is still loaded.
            if (m_SinogramInput) m_TypeCounters[1] += fields.counts;
            else if (fields.counts == 0 || fields.counts == 1) m_TypeCounters[fields.counts]++;
            else
            {
                LogError("!!!!! oListModeFile::ReadListMode() -> Found some events with values probably coming from "
                         "sinograms !");
                LogError("                                       Should you use option -S ? See help.");
            }
            m_TotalScatter += fields.scatterRate;
            m_TotalRandom += fields.randomRate;

            oListModeEvent* event = new (std::nothrow)
                oListModeEvent(fields.counts, fields.time, fields.scatterRate, fields.randomRate,
                               fields.normalizationFactor, fields.nbLORs);
            if (event == nullptr || event->GetCapacity() != fields.nbLORs)
            {
                delete event;
                LogError("***** oListModeFile::ReadListMode() -> Failed to allocate event ", index + 1, " of ",
                         m_NbEvents, " !");
                std::fclose(file);
                return 1;
            }
            // Stored before its LORs are read, so that the table holds it on the failure returns
            // below.
            mp_Events[index] = event;

            // Padding entries and LORs without attenuation factor carry no
            // line: only a positive ACF makes a useful LOR.
            const int nbEntries = m_EqualNbLORs ? m_MaxNbLORs : fields.nbLORs;
            // Useful LORs are packed at the front: with ACFs 1.2, -1.0 and 0.9 and 2 LORs
            // announced, they get positions 0 and 1. The count runs on past fields.nbLORs, though
            // nothing more is added, so that the message gives the number found.
            int64_t nbUseful = 0;
            reachedEnd = !Misc_GetQuenvarEntries(
                file, nbEntries, [&](int, uint32_t crystalID1, uint32_t crystalID2, float acf) {
                    // Written as a negation so that a NaN factor is dropped too.
                    if (!(acf > 0.0f)) return;
                    if (nbUseful < fields.nbLORs)
                        event->AddLOR(static_cast<unsigned short>(nbUseful), crystalID1, crystalID2, acf);
                    nbUseful++;
                });
            if (!reachedEnd && nbUseful != fields.nbLORs)
            {
                LogError("***** oListModeFile::ReadListMode() -> Number of useful lors found (", nbUseful,
                         ") differs from the read number of lors (", fields.nbLORs, ") !");
                std::fclose(file);
                return 1;
            }
        }
        if (reachedEnd)
        {
            LogError("***** oListModeFile::ReadListMode() -> Reach end of list-mode after ", index + 1,
                     " events while header says there are ", m_NbEvents, " events !");
            std::fclose(file);
            return 1;
        }
    }
    std::fclose(file);
    if (m_Verbose > 1) oProgressDisplay::Finish(56, "      100 %             ");

    // Set only after the last record, so GetEvent does not serve a table that was filled in part.
    m_LoadedAsWhole = true;
    // The sums are of rates: over the file's duration they become counts.
    m_TotalScatter *= m_Duration;
    m_TotalRandom *= m_Duration;
    return 0;
}
