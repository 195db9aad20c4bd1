#ifndef ZELKOR_OLISTMODEFILE_H
#define ZELKOR_OLISTMODEFILE_H

#include "oListModeEvent.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// One quenvar list-mode file: the ".qlm.hdr" text header and the ".qlm" file
// of its records. The data file is read either as a stream, with one handle
// and one reusable event per thread (OpenListMode, ReadEvent,
// ReturnNextEvent), or loaded as a whole (ReadListMode); GetEvent serves
// both. The header is read first, with result 0, before anything else.
class oListModeFile
{
  public:
    oListModeFile(const std::string& headerFile, int verbose);
    ~oListModeFile();
    oListModeFile(const oListModeFile&) = delete;
    oListModeFile& operator=(const oListModeFile&) = delete;

    int ReadListModeHeader();
    // A header for the values given; only the verbosity of the object is
    // used. `listModeFile` is written as given: the reader looks for a
    // relative name beside the header.
    int WriteCustomHeader(const std::string& headerFile, const std::string& listModeFile, int64_t nbEvents,
                          float startTime, float stopTime, int span, int maxRingDiff, int mashing, float ecf,
                          const std::string& isotope, bool sinogramInput, bool equalNbLORs);

    // Thread t uses only handle t and event t, so that `nbThreads` threads
    // read the same file at once without a lock.
    int OpenListMode(int nbThreads);
    int CloseListMode();
    // Record `index` of a file of fixed-size records into the event of
    // `thread`; 0 on success, nonzero after a message.
    int ReadEvent(int64_t index, int thread);
    // The next record of the handle of `thread`, or null after a message.
    oListModeEvent* ReturnNextEvent(int thread);
    int ReadListMode();
    // The loaded event of `index`, or the event of `thread` once ReadEvent
    // has read it; null after a message when that fails.
    oListModeEvent* GetEvent(int64_t index, int thread);

    // Reports of the content, counting only the events whose mean ACF
    // reaches minMeanACF: Describe over the loaded events, ReadForDescription
    // from the data file as a stream.
    int Describe(float minMeanACF);
    int ReadForDescription(float minMeanACF);

    bool m_FloatPrecorrected;
    std::string m_ListModeFile;
    std::string m_HeaderFile;
    std::vector<std::FILE*> mp_ThreadFiles;
    int m_NbThreads;
    std::vector<std::unique_ptr<oListModeEvent>> mp_ThreadEvents;
    oListModeEvent** mp_Events;
    bool m_LoadedAsWhole;
    int64_t m_TypeCounters[2];
    int64_t m_NbEvents;
    int m_EventSize;
    int m_MaxNbLORs;
    // Sums of many rates: in single precision a sum stops growing once each
    // term falls below its last bit.
    double m_TotalScatter;
    double m_TotalRandom;
    float m_StartTime;
    float m_StopTime;
    float m_Duration;
    bool m_SinogramInput;
    int m_Span;
    int m_Mashing;
    int m_MaxRingDiff;
    float m_ECF;
    float m_DoseFraction;
    std::string m_Isotope;
    bool m_EqualNbLORs;
    int m_Verbose;
    int m_Frame;

  private:
    // Whether `thread` has both its open handle and its event.
    bool ThreadIsOpen(int thread) const;
    // Reads one record from the handle of `thread` into its event; with
    // `toNextRecord` the handle is left at the start of the next record (the
    // padding of a fixed-size record read too). `origin` names the caller in
    // the messages and `where` the record. 0, or 1 after a message with the
    // event left without LOR; `reachedEnd` tells whether the file fell short.
    int ReadThreadRecord(int thread, const char* origin, const std::string& where, bool toNextRecord,
                         bool& reachedEnd);
    // Releases the loaded events and their table.
    void ReleaseLoadedEvents();
    // Closes every per-thread handle and deletes the per-thread events: back
    // to never opened.
    void ReleaseThreadTables();
    int64_t m_NbLoadedEntries;
};

#endif
