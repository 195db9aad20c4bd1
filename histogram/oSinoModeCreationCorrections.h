#ifndef ZELKOR_OSINOMODECREATIONCORRECTIONS_H
#define ZELKOR_OSINOMODECREATIONCORRECTIONS_H

#include "oSinoModeCreation.h"
#include "oTableBiograph.h"

#include <cstdint>

// The correction values of one sinogram bin, read by bin index (sinogram x
// m_NbBinsPerSino + view x m_NbElements + element). Every sinogram of the
// bin's size is one block in bin order, and the scatter sinogram one block
// in plane order (oE7Sinogram::AllocateSinogram), so a bin's values are
// found without the row pointers: in the writer's shuffled walk each of
// those would miss the caches once more. The per-bin operations of
// oSinoModeCreation and the writer's threads read through this look-up
// alone; it only reads the object.
class oBinCorrections
{
  public:
    explicit oBinCorrections(const oSinoModeCreation& object)
        : m_Object(object),
          m_BinsPerSino(object.m_NbBinsPerSino),
          m_Normalization(object.m_NormalizationLoaded ? object.mp_Normalization[0][0] : nullptr),
          m_Randoms(object.m_RandomsLoaded ? object.mp_Randoms[0][0] : nullptr),
          m_Scatter(object.m_ScatterLoaded ? object.mp_Scatter[0][0] : nullptr)
    {
    }

    int32_t BinIndex(int element, int view, int sinogram) const
    {
        return sinogram * m_BinsPerSino + view * m_Object.m_NbElements + element;
    }
    // Where the scatter values of a sinogram's bins begin: the plane of the
    // sinogram's first ring pair.
    int64_t ScatterPlaneStart(int sinogram) const
    {
        return static_cast<int64_t>(m_Object.mp_Table->GetScatterPlane(sinogram)) * m_BinsPerSino;
    }

    float NormalizationFactor(int64_t bin) const { return m_Normalization != nullptr ? m_Normalization[bin] : 1.0f; }
    float RandomRate(int64_t bin) const { return m_Randoms != nullptr ? m_Object.RateOf(m_Randoms[bin]) : 0.0f; }
    // The rate before the normalization factor divides it.
    float ScatterRate(int64_t planeStart, int32_t bin) const
    {
        return m_Scatter != nullptr ? m_Object.RateOf(m_Scatter[planeStart + bin % m_BinsPerSino]) : 0.0f;
    }

    bool HasNormalization() const { return m_Normalization != nullptr; }
    bool HasRandoms() const { return m_Randoms != nullptr; }
    bool HasScatter() const { return m_Scatter != nullptr; }
    // The values' places, for the writer's prefetches, where the values are
    // present.
    const float* NormalizationAt(int64_t bin) const { return m_Normalization + bin; }
    const float* RandomsAt(int64_t bin) const { return m_Randoms + bin; }
    const float* ScatterAt(int64_t planeStart, int32_t bin) const
    {
        return m_Scatter + planeStart + bin % m_BinsPerSino;
    }

  private:
    const oSinoModeCreation& m_Object;
    int m_BinsPerSino;
    const float* m_Normalization;
    const float* m_Randoms;
    const float* m_Scatter;
};

#endif
