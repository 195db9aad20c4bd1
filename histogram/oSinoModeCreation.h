#ifndef ZELKOR_OSINOMODECREATION_H
#define ZELKOR_OSINOMODECREATION_H

#include "oMuMap.h"

#include <cstdint>
#include <cstdio>
#include <string>

class oScanner;
class oTableBiograph;

// The histogram converter's conversion object: one frame of e7 sinograms
// (counts and corrections), the attenuation data, the frame timing and the
// totals, turned into a Zelkor histogram data file. Sinogram arrays are
// indexed [sinogram][view][element], element fastest.
class oSinoModeCreation
{
  public:
    oSinoModeCreation(const std::string& scannerName, int writingMode, bool siddonVariant, int seed, int verbose);
    ~oSinoModeCreation();

    oSinoModeCreation(const oSinoModeCreation&) = delete;
    oSinoModeCreation& operator=(const oSinoModeCreation&) = delete;

    // Run steps
    int InitInputFiles(const std::string& floatSino, const std::string& netTrues, const std::string& prompts,
                       const std::string& listMode, const std::string& randoms, const std::string& scatter,
                       const std::string& normalization, const std::string& attenuation, int attenuationMode,
                       float timeOffset, bool float2D, float calibration);
    int InitConversionTable();
    int InitCrystalMap(const std::string& crystalMapFile);

    // Counts sinogram readers
    int InitNetTrue(const std::string& headerFile);
    int InitPrompt(const std::string& headerFile);
    int InitFloat(const std::string& headerFile);

    // Correction sinogram readers
    int InitScatter(std::string header);
    int InitRandom(const std::string& header);
    int InitNormalization(const std::string& header, float calibration);

    // Attenuation: mu-map or attenuation-correction-factor sinogram, and the
    // ray tracer through the mu-map
    int InitAttenuation(const std::string& path);
    double SiddonAttenuationProjection(double x1, double y1, double z1, double x2, double y2, double z2) const;
    float ComputeACF(int crystalID1, int crystalID2) const;

    // Correction values of one bin, read through the look-up of the writer's
    // threads (oBinCorrections), and totals
    int ApplyScatterFraction();
    float ComputeScatterRate(int element, int view, int sinogram) const;
    // Counts of the frame as a rate: the one formula of both rates.
    float RateOf(float counts) const { return counts / static_cast<float>(m_Duration); }
    float ComputeRandomRate(int element, int view, int sinogram) const;
    float ComputeNormalizationFactor(int element, int view, int sinogram) const;
    int ComputeTotalScatter();
    int ComputeTotalRandom();

    // Writer of the Zelkor histogram data file
    int ProcessListMode(bool equalNbLORs, int nbThreads, bool zelkorFormat);
    int WriteHistogramHeader(const std::string& headerPath, const std::string& dataName, int64_t nbEvents,
                             int maxLORs, bool equalNbLORs, bool zelkorFormat) const;

    bool m_Float2D;
    bool m_CountsLoaded;
    bool m_FloatLoaded;
    bool m_NetTruesLoaded;
    bool m_PromptsLoaded;
    bool m_ScatterLoaded;
    bool m_RandomsLoaded;
    bool m_NormalizationLoaded;
    float*** mp_FloatSino;
    int16_t*** mp_NetTrues;
    int16_t*** mp_Prompts;
    float*** mp_Scatter; // [plane][view][element], one plane per ring sum
    float*** mp_Randoms;
    float*** mp_Normalization;
    int m_WritingMode;
    int m_Span;
    int m_NbSinos;
    int m_NbViews;
    int m_NbElements;
    int m_NbBinsPerSino;
    int m_MaxRingDiff;
    double m_ECF;
    float m_DeadTimeCorrection;
    int m_ECFMultiplier;
    std::string m_Isotope;
    int m_Frame;
    bool m_AttenuationLoaded;
    bool m_HalfVoxelShift;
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
    float*** mp_ACFSino;
    int m_AttenuationMode;
    double& m_HalfVoxelShiftSignX;
    double& m_HalfVoxelShiftSignY;
    std::string& m_PatientOrientation;
    bool m_SiddonVariant;
    oScanner* mp_Scanner;
    oTableBiograph* mp_Table;
    int64_t m_TotalPrompts;
    int64_t m_TotalDelays;
    int64_t m_TotalNetTrues;
    double m_TotalScatter;
    double m_ScatterFraction;
    double m_TotalRandoms;
    int m_TimeOffset; // ms
    uint32_t m_StartTime; // s
    uint32_t m_Duration; // s
    uint32_t m_StartTimeMs;
    uint32_t m_StopTimeMs;
    int m_Verbose;
    int m_Seed;
};

#endif
