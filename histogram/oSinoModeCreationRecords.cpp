/*
 * Tabulates the bytes and items of a record for each line count by running Emit itself on a byte
 * counter, so the tables follow the fields it writes.
 */
#include "oSinoModeCreationRecords.h"

#include "oBinaryIO.h"

oRecordLayout::oRecordLayout(bool zelkorFormat, bool equalNbLORs, int maxLORs, bool withAttenuation,
                             bool withRandoms, bool withNormalization, bool withScatter)
    : m_ZelkorFormat(zelkorFormat),
      m_EqualNbLORs(equalNbLORs),
      m_MaxLORs(maxLORs),
      m_WithAttenuation(withAttenuation),
      m_WithRandoms(withRandoms),
      m_WithNormalization(withNormalization),
      m_WithScatter(withScatter)
{
    const uint32_t noIDs[kLORBufferSize] = {};
    const float noFactors[kLORBufferSize] = {};
    // The bound is inclusive: a full buffer is a valid count, hence the tables' extra entry.
    for (int nbLORs = 0; nbLORs <= kLORBufferSize; nbLORs++)
    {
        const oBinRecord record = {0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, nbLORs, noIDs, noIDs, noFactors};
        oByteCounter counter;
        // Padding is counted too: with equalNbLORs, maxLORs 10 and nbLORs 4, Emit adds 6 zero
        // pairs.
        m_ItemsByLORs[nbLORs] = Emit(counter, record);
        m_BytesByLORs[nbLORs] = counter.bytes;
    }
}
