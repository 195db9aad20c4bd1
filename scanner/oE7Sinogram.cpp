/*
 * Stores sinograms as three-level pointer arrays over one block of values, fills them from raw
 * data files and checks those files against the sizes a header gives. A reader allocates with
 * AllocateSinogram, hands the array and the same dimensions to ReadSinogramFile, and releases it
 * with FreeSinogram; reading and releasing both rely on the block layout set at allocation.
 * CheckSinogramFile judges a file by its size alone, so it can run before anything is allocated.
 * Nothing is kept between calls, and the int results are 0 for success and 1 after a logged
 * message.
 */
#include "oE7Sinogram.h"

#include "oInterfileReader.h"
#include "oOutputManager.h"
#include "oPlatform.h"

#include <cstdint>
#include <cstdlib>

template <typename T>
T*** oE7Sinogram::AllocateSinogram(int nbPlanes, int nbViews, int nbElements)
{
    if (nbPlanes < 1 || nbViews < 1 || nbElements < 1) return nullptr;
    // The values lie in one block, rows in order: the histogram writer reads
    // the bins in shuffled order, and one block (with large pages where the
    // platform has them) keeps those reads from missing the address cache
    // each time.
    const size_t nbRows = static_cast<size_t>(nbPlanes) * static_cast<size_t>(nbViews);
    // The sizes come from headers: a byte count beyond size_t would wrap to
    // a block smaller than the rows address.
    if (nbRows > SIZE_MAX / sizeof(T) / static_cast<size_t>(nbElements)) return nullptr;
    // The extra entry at index nbPlanes is never assigned: it stays as calloc zeroed it and ends
    // the plane level.
    T*** sinogram = static_cast<T***>(std::calloc(static_cast<size_t>(nbPlanes) + 1, sizeof(T**)));
    T** rows = static_cast<T**>(std::calloc(nbRows + static_cast<size_t>(nbPlanes), sizeof(T*)));
    // This block is released with std::free, here and in FreeSinogram, so whatever supplies it
    // must hand out memory that std::free accepts.
    T* values = static_cast<T*>(Misc_AllocateLarge(nbRows * static_cast<size_t>(nbElements) * sizeof(T)));
    if (sinogram == nullptr || rows == nullptr || values == nullptr)
    {
        // Any of the three may be the one that failed; std::free ignores a null pointer, so one
        // path covers each case.
        std::free(sinogram);
        std::free(rows);
        std::free(values);
        return nullptr;
    }
    // Each plane's row pointers end with a null entry.
    for (int plane = 0; plane < nbPlanes; plane++)
    {
        // The stride is nbViews + 1 to leave room for the null entry. With 2 planes, 3 views and
        // 10 elements the row block has 8 entries: plane 1 starts at entry 4, entries 3 and 7 stay
        // null, and row [1][2] starts at value (1 * 3 + 2) * 10 = 50.
        sinogram[plane] = rows + static_cast<size_t>(plane) * (static_cast<size_t>(nbViews) + 1);
        for (int view = 0; view < nbViews; view++)
            sinogram[plane][view] =
                values + (static_cast<size_t>(plane) * static_cast<size_t>(nbViews) + static_cast<size_t>(view)) *
                             static_cast<size_t>(nbElements);
    }
    return sinogram;
}

template <typename T>
void oE7Sinogram::FreeSinogram(T*** sinogram)
{
    if (sinogram == nullptr) return;
    // One block of row pointers and one block of values, both found from
    // the first plane.
    if (sinogram[0] != nullptr)
    {
        // The values go first because their address is read from the row block released next. Both
        // addresses come from plane 0, so a caller must not reorder the plane or row pointers of
        // an array it will release.
        std::free(sinogram[0][0]);
        std::free(sinogram[0]);
    }
    std::free(sinogram);
}

template <typename T>
void oE7Sinogram::FreeSinogramFrames(T**** frames, int nbFrames)
{
    if (frames == nullptr) return;
    // A frame never allocated may stay null in the table, since FreeSinogram skips it. The table
    // itself must come from the malloc family.
    for (int frame = 0; frame < nbFrames; frame++) FreeSinogram(frames[frame]);
    std::free(frames);
}

template <typename T>
int64_t oE7Sinogram::ReadSinogramRows(std::FILE* file, T*** sinogram, int nbPlanes, int nbViews, int nbElements)
{
    // The rows of a plane follow each other: one call reads them all, past
    // the stream's buffer.
    int64_t nbRead = 0;
    // A short plane does not stop the loop; at the end of the file the later calls just add 0. Two
    // planes of 6 values read from a file of 8 give 6 + 2 = 8. An incomplete last value is not
    // counted.
    for (int plane = 0; plane < nbPlanes; plane++)
        nbRead += static_cast<int64_t>(std::fread(
            sinogram[plane][0], sizeof(T), static_cast<size_t>(nbViews) * static_cast<size_t>(nbElements), file));
    return nbRead;
}

int64_t oE7Sinogram::CountTrailingBytes(std::FILE* file)
{
    // The stream is not put back where it was, so nothing more can be read from it afterwards
    // without a seek.
    const int64_t position = Misc_Tell64(file);
    if (position >= 0 && Misc_Seek64(file, 0, SEEK_END) == 0)
    {
        const int64_t end = Misc_Tell64(file);
        if (end >= position) return end - position;
    }
    // A stream that cannot tell its size is counted by reading it.
    int64_t nbBytes = 0;
    while (std::fgetc(file) != EOF) nbBytes++;
    return nbBytes;
}

void oE7Sinogram::WarnTrailingData(const char* origin, const std::string& dataFile, int64_t nbBytes,
                                   int64_t nbValuesRead)
{
    LogError("!!!!! ", origin, " -> File '", dataFile, "' holds ", nbBytes, " bytes after the ", nbValuesRead,
             " values of its header: they are not read !");
}

template <typename T>
int oE7Sinogram::ReadSinogramFile(const ReaderNames& names, const std::string& dataName, const std::string& dataFile,
                                  const char* readingTrace, int verbose, T*** sinogram, int nbPlanes, int nbViews,
                                  int nbElements, const std::string& shortReadIn)
{
    // The file type is tested before the open, because opening a named pipe for reading can block
    // until something writes to it.
    if (!dataName.empty() &&
        oInterfileReader::RefuseNonRegularFile(names.origin, std::string("Input ") + names.kind, dataFile) != 0)
        return 1;
    // An empty name would resolve to the header's directory itself.
    std::FILE* file = dataName.empty() ? nullptr : std::fopen(dataFile.c_str(), "rb");
    if (file == nullptr)
    {
        LogError("***** ", names.origin, " -> Input ", names.kind, " '", dataFile, "' is missing or corrupted !");
        return 1;
    }
    // The planes of a small frame are small: a large stream buffer still reads
    // the file in big blocks.
    std::setvbuf(file, nullptr, _IOFBF, static_cast<size_t>(1) << 20);
    if (readingTrace != nullptr && verbose > 1) LogInfo(readingTrace, dataFile, "' ...");
    // Widening the first factor makes the whole product 64-bit: 3000 x 1000 x 1000 values would
    // already overflow an int.
    const int64_t expected = static_cast<int64_t>(nbPlanes) * nbViews * nbElements;
    const int64_t nbRead = ReadSinogramRows(file, sinogram, nbPlanes, nbViews, nbElements);
    // Only a complete read can leave data behind it, and the count needs the stream still open.
    const int64_t trailing = nbRead == expected ? CountTrailingBytes(file) : 0;
    std::fclose(file);
    if (nbRead != expected)
    {
        LogError("***** ", names.origin, " -> Failed to read all data (", expected, ") in ",
                 shortReadIn.empty() ? "file '" + dataFile + "'" : shortReadIn, " (", nbRead, " read) !");
        return 1;
    }
    // A file that is too long is only warned about and still counts as success, unlike one that is
    // too short.
    if (trailing > 0) WarnTrailingData(names.origin, dataFile, trailing, expected);
    return 0;
}

int oE7Sinogram::CheckSinogramFile(const ReaderNames& names, const std::string& dataName, const std::string& dataFile,
                                   int64_t nbValues, size_t valueSize)
{
    if (!dataName.empty() &&
        oInterfileReader::RefuseNonRegularFile(names.origin, std::string("Input ") + names.kind, dataFile) != 0)
        return 1;
    // An empty name gets the same -1 as a size that cannot be told, so both end in the message
    // below.
    const int64_t fileBytes = dataName.empty() ? -1 : Misc_FileSize(dataFile);
    if (fileBytes < 0)
    {
        LogError("***** ", names.origin, " -> Input ", names.kind, " '", dataFile, "' is missing or corrupted !");
        return 1;
    }
    // The division drops an incomplete last value: 4001 bytes of 2-byte values hold 2000, which
    // matches what the read itself would count.
    const int64_t nbHeld = fileBytes / static_cast<int64_t>(valueSize);
    if (nbHeld < nbValues)
    {
        LogError("***** ", names.origin, " -> Failed to read all data (", nbValues, ") in file '", dataFile, "' (",
                 nbHeld, " read) !");
        return 1;
    }
    return 0;
}

void oE7Sinogram::DeclareDataFileKeys(oInterfileReader& reader, std::string* dataName)
{
    // Both keys fill the same string, so the caller need not know which header form it reads. The
    // text "file_name" also occurs inside "acquisition_file_name", hence the exclusion on the
    // second key.
    reader.AddKey("name of data file").Into(oInterfileTarget::Text(dataName));
    reader.AddKey("file_name")
        .NotInLinesWith("acquisition_file_name")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .AfterLastBackslash()
        .Into(oInterfileTarget::Text(dataName));
}

int oE7Sinogram::CheckHeaderCount(const ReaderNames& names, const std::string& headerFile, int required, int found,
                                  bool exact)
{
    // With 3 required, a count of 4 passes as "at least" but is refused as "exact"; a count of 2
    // is refused either way.
    if (exact ? found == required : found >= required) return 0;
    LogError("***** ", names.origin, " -> Failed to get all data (", required, ") in header file '", headerFile,
             "' (actually found: ", found, ") !");
    return 1;
}

// The template bodies are visible only in this source file, so a use elsewhere with another value
// type links only once its instantiation is added here.
template float*** oE7Sinogram::AllocateSinogram<float>(int, int, int);
template int16_t*** oE7Sinogram::AllocateSinogram<int16_t>(int, int, int);
template void oE7Sinogram::FreeSinogram<float>(float***);
template void oE7Sinogram::FreeSinogram<int16_t>(int16_t***);
template void oE7Sinogram::FreeSinogramFrames<float>(float****, int);
template int64_t oE7Sinogram::ReadSinogramRows<float>(std::FILE*, float***, int, int, int);
template int64_t oE7Sinogram::ReadSinogramRows<int16_t>(std::FILE*, int16_t***, int, int, int);
template int oE7Sinogram::ReadSinogramFile<float>(const ReaderNames&, const std::string&, const std::string&,
                                                  const char*, int, float***, int, int, int, const std::string&);
template int oE7Sinogram::ReadSinogramFile<int16_t>(const ReaderNames&, const std::string&, const std::string&,
                                                    const char*, int, int16_t***, int, int, int,
                                                    const std::string&);
