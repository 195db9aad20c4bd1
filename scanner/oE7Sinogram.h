#ifndef ZELKOR_OE7SINOGRAM_H
#define ZELKOR_OE7SINOGRAM_H

#include <cstdint>
#include <cstdio>
#include <string>

class oInterfileReader;

// The e7 sinograms both converters read: their storage, their raw data files
// and the steps their interfile headers share. Sinogram arrays are indexed
// [plane][view][element], element fastest.
class oE7Sinogram
{
  public:
    // Names one reader in its messages: "oSinoModeCreation::InitNetTrue()"
    // and "net true sinogram".
    struct ReaderNames
    {
        const char* origin;
        const char* kind;
    };

    // nbPlanes arrays of nbViews rows of nbElements values, the values of all
    // rows in one block. The pointer levels end with a null entry, so that
    // FreeSinogram needs no dimensions. Null when an allocation fails, a
    // dimension is below 1 or the values would take more bytes than size_t
    // counts.
    template <typename T>
    static T*** AllocateSinogram(int nbPlanes, int nbViews, int nbElements);
    template <typename T>
    static void FreeSinogram(T*** sinogram);
    // Releases a table of per-frame sinograms and the table itself.
    template <typename T>
    static void FreeSinogramFrames(T**** frames, int nbFrames);
    // The one warning for a data file longer than its header says: the values
    // beyond are not read (an e7 prompts file, say, can carry the delayed
    // sinogram after the prompts).
    static void WarnTrailingData(const char* origin, const std::string& dataFile, int64_t nbBytes,
                                 int64_t nbValuesRead);

    // Opens the data file, reads the values its header announces and closes
    // it; `dataName` is the name as the header gives it, `dataFile` the path
    // it resolves to. A null `readingTrace` traces nothing; `shortReadIn`
    // names what a short read failed in, "file '<dataFile>'" when empty.
    template <typename T>
    static int ReadSinogramFile(const ReaderNames& names, const std::string& dataName, const std::string& dataFile,
                                const char* readingTrace, int verbose, T*** sinogram, int nbPlanes, int nbViews,
                                int nbElements, const std::string& shortReadIn = "");

    // Refuses, with ReadSinogramFile's own messages, a data file that cannot
    // be opened or that holds fewer values than its header announces, so
    // that a reader whose header sizes have no upper bound allocates nothing
    // for a file that cannot fill it.
    static int CheckSinogramFile(const ReaderNames& names, const std::string& dataName, const std::string& dataFile,
                                 int64_t nbValues, size_t valueSize);

    // Bytes a data file still holds after what has been read (the mu-map's
    // image file is read as the sinograms are).
    static int64_t CountTrailingBytes(std::FILE* file);

    // The data file lines of an e7 header: "name of data file" and the
    // second header form's "file_name".
    static void DeclareDataFileKeys(oInterfileReader& reader, std::string* dataName);

    // "Failed to get all data (required) in header file ..." unless the count
    // is exactly (or at least) the required one.
    static int CheckHeaderCount(const ReaderNames& names, const std::string& headerFile, int required, int found,
                                bool exact);

  private:
    // Reads the planes of a sinogram laid out by AllocateSinogram in order,
    // one read call per plane, and returns the number of values actually
    // read.
    template <typename T>
    static int64_t ReadSinogramRows(std::FILE* file, T*** sinogram, int nbPlanes, int nbViews, int nbElements);
};

#endif
