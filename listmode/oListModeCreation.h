#ifndef ZELKOR_OLISTMODECREATION_H
#define ZELKOR_OLISTMODECREATION_H

#include "oMuMap.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class oScanner;
class oTableBiograph;

// How a word loop ended beyond the end of the data: on a corrupt word (a bin
// outside the tables or on a gap), on a read error of the stream, or after a
// write that failed (records were lost, so nothing more may be written).
struct oWordLoopEnd
{
    bool corruptWord = false;
    bool inputReadError = false;
    bool writeFailed = false;
};

// The types of the vendor's 32-bit list-mode words, told by their top bits;
// a type indexes the word counters. The two negative values are what the
// readers return instead of a type.
enum oVendorWordType : int
{
    kEventWord = 0,
    kTimeMarkerWord = 1,
    kBlockSinglesWord = 2,
    kGantryWord = 3,
    kPatientWord = 4,
    kControlWord = 5,
    kNbVendorWordTypes = 6,
    kEndOfWords = -1,
    kNot32BitWords = -2
};

// The list-mode converter's conversion object: the correction sinograms of
// every frame with their timing, the mu-map, the decoding state of the
// vendor's list-mode stream and the event write buffer. Sinogram arrays are
// indexed [frame][plane or sinogram][view][element], element fastest.
class oListModeCreation
{
  public:
    oListModeCreation(const std::string& scannerName, int seed, int nbThreads, int verbose);
    ~oListModeCreation();

    oListModeCreation(const oListModeCreation&) = delete;
    oListModeCreation& operator=(const oListModeCreation&) = delete;

    int InitConversionTable();
    int InitCrystalMap(const std::string& crystalMapFile, bool unused);

    // Correction sinogram lists: a frame count, then one e7 header per frame
    int InitScatter(const std::string& scatterList, const std::string& unused);
    int InitRandom(const std::string& randomList);
    int InitNormalization(const std::string& normalizationList, float calibrationFactor);

    // Correction terms of one bin in the current frame, and the totals over
    // every frame
    float ComputeScatterRate(int element, int view, int sinogram) const;
    float ComputeRandomRate(int element, int view, int sinogram) const;
    float ComputeNormalizationFactor(int element, int view, int sinogram) const;
    float ComputeCountLor(int element, int view, int sinogram) const;
    int ComputeTotalScatter();
    int ComputeTotalRandom();

    // Mu-map, its resampled copy in the output directory, and the ray tracer
    int InitAttenuation(const std::string& header, bool siddonVariant);
    int SaveAttenuation();
    double SiddonAttenuationProjection(double x1, double y1, double z1, double x2, double y2, double z2) const;
    float ComputeACF(int crystalID1, int crystalID2) const;

    // Event write buffer: `genericFiles` holds one output file per replicate
    int AddNewEvent(unsigned short isPrompt, unsigned int time, float scatterRate, float randomRate,
                    float normalizationFactor, unsigned short nbLORs, std::FILE** genericFiles, bool zelkorFormat);
    void AddLorToEvent(unsigned int crystalID1, unsigned int crystalID2, unsigned short index);
    int EmptyBuffer(std::FILE** genericFiles, bool zelkorFormat);

    // Vendor list-mode words, read one at a time
    int ReadWord(std::FILE* input);
    int ReadWord32bits(std::FILE* input);
    int ProcessWord(std::FILE* input, std::FILE** genericFiles, std::FILE** vendorFiles, bool zelkorFormat);
    int UpdateTime();
    int UpdateTime32bits();
    int ProcessEvent(std::FILE** genericFiles, bool zelkorFormat);
    int ProcessEvent32bits(std::FILE** genericFiles, bool zelkorFormat);
    int WriteWordAsIs(std::FILE* file);

    // Zelkor normalization data files, one per normalization frame
    int BuildZelkorNormalizationFile();

    // The whole list-mode run: vendor header, word loop, final flush, totals
    // and headers
    int ProcessListMode(const std::string& listModeHeader, const std::string& rootName, bool copyVendorWords,
                        bool zelkorFormat, double doseFraction, unsigned short nbReplicates,
                        unsigned int replicateInterval, bool keepDelayed, bool writeGenericListMode);
    // How the words and flushes since the last call ended, and a fresh
    // start: the run takes it before and after its word loop.
    oWordLoopEnd TakeWordLoopEnd();
    // The run opens the vendor stream with std::fopen; a test may open it
    // instead (a read that fails half-way, which no file on a disk does at
    // will). Null restores std::fopen.
    using InputOpener = std::FILE* (*)(const std::string& path, const char* mode);
    static void SetInputOpener(InputOpener opener);

    oTableBiograph* mp_Table;
    bool m_ScatterLoaded;
    bool m_RandomsLoaded;
    bool m_NormalizationLoaded;
    int m_Span;
    int m_NbSinos;
    int m_NbViews;
    int m_NbElements;
    int m_NbBinsPerSino;
    int m_MaxRingDiff;
    float* mp_FrameStartTime; // s
    float* mp_FrameDuration;  // s
    float**** mp_Scatter;     // [frame][plane = ring1 + ring2][view][element]
    float**** mp_Randoms;
    float**** mp_Normalization; // [normalization frame][sinogram][view][element]
    int m_NbNormalizationFrames;
    int16_t*** mp_CountLor;
    int m_NbFrames;
    bool m_KeepDelayed;
    double m_ECF;
    bool m_AttenuationLoaded;
    // The mu-map, traced as it stands. The members that follow name its
    // values, for the header reader and for the tests and benchmarks that
    // set a map up by hand; the map is declared before them, so that they
    // refer to values that exist.
    oMuMap m_MuMap;
    int& m_MuMapDimX;
    int& m_MuMapDimY;
    int& m_MuMapDimZ;
    int& m_MuMapDimXY;
    int& m_MuMapDimXYZ;
    double& m_MuMapVoxelSizeX;
    double& m_MuMapVoxelSizeY;
    double& m_MuMapVoxelSizeZ;
    float*& mp_MuMap;
    // The map's non-zero voxels, found once the map is read and oriented.
    oMuMapBox& m_MuMapBox;
    double& m_HalfVoxelShiftSignX;
    double& m_HalfVoxelShiftSignY;
    std::string& m_PatientOrientation;
    bool m_SiddonVariant;
    oScanner* mp_Scanner;
    uint32_t m_CurrentTime; // ms
    int m_CurrentFrame;
    double m_DoseFraction;
    bool m_AcquisitionStarted;
    std::string m_Isotope;
    int m_Seed;
    uint16_t m_NbReplicates;
    uint16_t m_CurrentReplicate;
    uint32_t m_ReplicateInterval; // ms
    bool m_WriteGenericListMode;
    // Vendor words after the acquisition start, by type: events, time
    // markers, block singles, gantry, patient, control.
    int64_t m_WordCounters[kNbVendorWordTypes];
    int64_t* mp_NbPrompts; // per replicate
    int64_t* mp_NbDelays;
    float m_TotalScatter;
    float m_TotalRandoms;
    unsigned char* mp_Word;

    // The event write buffer: event i occupies index i of every array, its
    // LORs the first entries of row i of the three row arrays, every row
    // m_MaxNbLORsPerEvent long.
    int m_BufferCapacity;
    int m_BufferNbEvents;
    uint16_t* mp_BufferReplicate;
    uint16_t* mp_BufferIsPrompt;
    uint32_t* mp_BufferTime;
    float* mp_BufferScatterRate;
    float* mp_BufferRandomRate;
    float* mp_BufferNormFactor;
    uint16_t* mp_BufferNbLORs;
    uint32_t** mp_BufferCrystalID1;
    uint32_t** mp_BufferCrystalID2;
    float** mp_BufferACF;
    int m_NbThreads;
    uint16_t m_MaxNbLORsPerEvent;
    int m_Verbose;

  private:
    // Marked by the decoder and the flush on their error paths, read by the
    // run through TakeWordLoopEnd.
    oWordLoopEnd m_WordLoopEnd;
    // The stream is read in blocks; words are taken from the block.
    std::FILE* mp_InputFile;
    std::vector<unsigned char> m_InputBlock;
    size_t m_InputPosition;
    size_t m_InputEnd;
    uint32_t CurrentWord() const;
    // Where a bin's value lies in a frame's block of random or normalization
    // values, and in its block of scatter values (one plane per ring sum).
    size_t BinOffset(int element, int view, int sinogram) const
    {
        return (static_cast<size_t>(sinogram) * static_cast<size_t>(m_NbViews) + static_cast<size_t>(view)) *
                   static_cast<size_t>(m_NbElements) +
               static_cast<size_t>(element);
    }
    size_t ScatterOffset(int element, int view, int sinogram) const;
    // Splits a bin index into sinogram, view and element.
    void DecodeBin(int bin, int& sinogram, int& view, int& element) const;
    // Asks for the correction values of an event word read ahead, so that
    // their reads overlap with the words before it.
    void PrefetchEvent(uint32_t word) const;
    // The bin of the record numbered `record` (from 0) of a normalization
    // data file.
    void FindRecordBin(int64_t record, int& sinogram, int& view, int& element) const;
    // The normalization records of one sinogram, assembled into `block`;
    // returns their number.
    int64_t AssembleNormalizationRecords(int frame, int sinogram, unsigned char* block) const;

    // The steps of ProcessListMode, in their order. The outputs, one set of
    // files per kind, are defined with the run.
    class RunOutputs;
    int StartRun(double doseFraction, unsigned short nbReplicates, unsigned int replicateInterval, bool keepDelayed,
                 bool writeGenericListMode);
    int ReadVendorHeader(const std::string& listModeHeader, std::string& dataFile);
    int OpenVendorStream(const std::string& dataFile, std::FILE*& input);
    int OpenOutputs(RunOutputs& outputs, bool copyVendorWords, bool zelkorFormat);
    // Reads the stream to where the decoder stops, and closes it.
    oWordLoopEnd RunWordLoop(std::FILE* input, RunOutputs& outputs, bool zelkorFormat);
    // The final flush, then every output closed and renamed into place, or
    // all of them removed.
    int PutOutputsInPlace(RunOutputs& outputs, const oWordLoopEnd& loopEnd, bool zelkorFormat);
    int WriteRunHeaders(const std::string& base, const std::string& rootName, bool copyVendorWords,
                        bool zelkorFormat);

    int WriteZelkorHeader(const std::string& path, const std::string& dataName) const;
    int WriteQuenvarHeader(const std::string& path, const std::string& dataName, int replicate) const;
    int WriteVendorHeader(const std::string& path, const std::string& dataName) const;

    // Frames of each list, so that every sinogram can be released; a list
    // that failed half-way still owns what it read.
    int m_NbScatterFramesAllocated;
    int m_NbRandomFramesAllocated;
    int m_NbNormalizationFramesAllocated;
    // Each LOR row kind is one block of capacity x m_MaxNbLORsPerEvent slots.
    uint32_t* mp_BufferCrystalID1Slots;
    uint32_t* mp_BufferCrystalID2Slots;
    float* mp_BufferACFSlots;

    // The factor of a bin in one normalization frame, traced as
    // ComputeNormalizationFactor traces it.
    float NormalizationFactorOfFrame(int frame, int element, int view, int sinogram) const;
    // The two passes of a flush: the attenuation factors of every LOR on the
    // threads, then the records in buffer order; 1 when records were lost.
    void ComputeBufferACFs(int nbEvents, int nbThreads);
    int WriteBufferRecords(std::FILE** genericFiles, bool zelkorFormat, int nbEvents);
    void FreeBuffer();
    void FreeBufferRows();
};

#endif
