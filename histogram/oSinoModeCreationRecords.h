#ifndef ZELKOR_OSINOMODECREATIONRECORDS_H
#define ZELKOR_OSINOMODECREATIONRECORDS_H

#include "oQuenvarRecord.h"
#include "oTableBiograph.h"

#include <cstdint>

// The values of one record of the histogram converter, gathered before it is
// written.
struct oBinRecord
{
    uint32_t time;
    float acf;                 // Zelkor records: one factor for the bin
    float random;
    float normalization;
    float count;
    float scatter;
    int nbLORs;
    const uint32_t* ids1;
    const uint32_t* ids2;
    const float* factorsByLOR; // quenvar records: one factor per LOR
};

// The record layout of the two output modes, in one place: the fields in
// order, and from them the record size and the item count that a complete
// write reaches.
class oRecordLayout
{
  public:
    // Room for the LORs of any bin (at most one per ring pair of its
    // sinogram), and the most LORs a record is padded to: the header's
    // maximum number of lines per event may not exceed it.
    static constexpr int kLORBufferSize = oTableBiograph::kMaxLORsPerBin;

    oRecordLayout(bool zelkorFormat, bool equalNbLORs, int maxLORs, bool withAttenuation, bool withRandoms,
                  bool withNormalization, bool withScatter);

    // Size of the record of a bin with nbLORs lines, padding included.
    int64_t RecordBytes(int nbLORs) const { return m_BytesByLORs[nbLORs]; }
    // Items that a complete write of that record counts.
    int64_t RecordItems(int nbLORs) const { return m_ItemsByLORs[nbLORs]; }

    template <typename Sink>
    int64_t Emit(Sink& sink, const oBinRecord& record) const
    {
        const int padding = (m_EqualNbLORs && record.nbLORs < m_MaxLORs) ? m_MaxLORs - record.nbLORs : 0;
        int64_t items = 0;
        if (m_ZelkorFormat)
        {
            sink.template Put<uint32_t>(record.time);
            if (m_WithAttenuation) sink.template Put<float>(record.acf);
            if (m_WithRandoms) sink.template Put<float>(record.random);
            if (m_WithNormalization) sink.template Put<float>(record.normalization);
            sink.template Put<float>(record.count);
            if (m_WithScatter) sink.template Put<float>(record.scatter);
            sink.template Put<uint16_t>(static_cast<uint16_t>(record.nbLORs));
            // Absent optional fields count as written.
            items += 7;
            for (int line = 0; line < record.nbLORs; line++)
            {
                sink.template Put<uint32_t>(record.ids1[line]);
                sink.template Put<uint32_t>(record.ids2[line]);
                items += 2;
            }
            for (int pad = 0; pad < padding; pad++)
            {
                sink.template Put<uint32_t>(0);
                sink.template Put<uint32_t>(0);
                items += 2;
            }
            return items;
        }
        return Misc_PutQuenvarRecord(sink, static_cast<int16_t>(record.count), record.time, record.scatter,
                                     record.random, record.normalization, record.nbLORs, record.ids1, record.ids2,
                                     record.factorsByLOR, padding);
    }

  private:
    bool m_ZelkorFormat;
    bool m_EqualNbLORs;
    int m_MaxLORs;
    bool m_WithAttenuation;
    bool m_WithRandoms;
    bool m_WithNormalization;
    bool m_WithScatter;
    int64_t m_BytesByLORs[kLORBufferSize + 1];
    int64_t m_ItemsByLORs[kLORBufferSize + 1];
};

#endif
