/*
 * Writes an output to its path plus ".part" and renames it onto the final name once it is closed
 * without error. Binary data goes from Create or OpenAt through the record buffer to Close; a text
 * header takes the same course over a stream. Both classes share OpenTemporary, Commit and
 * Abandon, so an installed opener affects both.
 */
#include "oOutputFile.h"

#include "oOutputManager.h"
#include "oPlatform.h"

oOutputFile::oOutputFile(const std::string& origin, const std::string& description, const std::string& creation)
    : m_Origin(origin), m_Description(description), m_Creation(creation), m_File(nullptr), m_Shared(false),
      m_CommitOnClose(true)
{
}

namespace
{
// One opener serves the whole process and is read without a lock: set it before threads open
// outputs.
oOutputFile::TemporaryOpener g_TemporaryOpener = nullptr;
}

void oOutputFile::SetTemporaryOpener(TemporaryOpener opener)
{
    g_TemporaryOpener = opener;
}

std::FILE* oOutputFile::OpenTemporary(const std::string& partPath, const char* mode)
{
    if (g_TemporaryOpener != nullptr) return g_TemporaryOpener(partPath, mode);
    return OpenTemporaryByDefault(partPath, mode);
}

std::FILE* oOutputFile::OpenTemporaryByDefault(const std::string& partPath, const char* mode)
{
    const std::string kind = mode;
    if (kind == "r+b") return Misc_OpenFileForUpdate(partPath);
    return Misc_CreateFileExclusive(partPath, kind == "w");
}

std::string oOutputFile::PartPath(const std::string& path)
{
    return path + ".part";
}

int oOutputFile::Commit(const std::string& origin, const std::string& path, const std::string& companion)
{
    // A missing companion is normal, so the result is not checked. If the rename then fails, the
    // old data stays without its header.
    if (!companion.empty()) Misc_RemoveFile(companion);
    if (Misc_RenameFile(PartPath(path), path) == 0) return 0;
    LogError("***** ", origin, " -> Failed to put output file '", path, "' in place !");
    Misc_RemoveFile(PartPath(path));
    return 1;
}

void oOutputFile::Abandon(const std::string& path)
{
    Misc_RemoveFile(PartPath(path));
}

oOutputFile::~oOutputFile()
{
    // Only a writer that did not reach Close still holds its file.
    if (m_File != nullptr) Discard();
}

int oOutputFile::Create(const std::string& path, bool commitOnClose, size_t streamBuffer)
{
    m_Path = path;
    m_Shared = false;
    m_CommitOnClose = commitOnClose;
    m_File = OpenTemporary(PartPath(path), "wb");
    if (m_File == nullptr)
    {
        LogError("***** ", m_Origin, " -> Failed to ", m_Creation, " ", m_Description, " '", path, "' !");
        return 1;
    }
    if (streamBuffer == 0) std::setvbuf(m_File, nullptr, _IONBF, 0);
    else std::setvbuf(m_File, nullptr, _IOFBF, streamBuffer);
    m_Buffer.Attach(m_File);
    return 0;
}

int oOutputFile::OpenAt(const std::string& path, int64_t offset)
{
    m_Path = path;
    m_Shared = true;
    m_CommitOnClose = false;
    m_File = OpenTemporary(PartPath(path), "r+b");
    if (m_File == nullptr || Misc_Seek64(m_File, offset, SEEK_SET) != 0)
    {
        LogError("***** ", m_Origin, " -> Failed to ", m_Creation, " ", m_Description, " '", path, "' !");
        // After a failed seek only this writer's handle is closed; the temporary stays, since
        // other writers may be filling it.
        if (m_File != nullptr) std::fclose(m_File);
        m_File = nullptr;
        return 1;
    }
    std::setvbuf(m_File, nullptr, _IONBF, 0);
    m_Buffer.Attach(m_File);
    return 0;
}

int oOutputFile::Close(int64_t expectedBytes)
{
    // A second Close, or one after a failed open or a Discard, returns 1 without a message and
    // touches no file.
    if (m_File == nullptr) return 1;
    bool failed = false;
    // A full disk often shows only when the last block is written or the
    // file is closed.
    if (m_Buffer.Flush() != 0)
    {
        LogError("***** ", m_Origin, " -> Failed to write all data (", expectedBytes, " bytes in output file '", m_Path,
                 "' (", m_Buffer.BytesWritten(), " written) !");
        failed = true;
    }
    // fclose stands first so that it runs even after a failed flush; only the second message is
    // held back.
    if (std::fclose(m_File) != 0 && !failed)
    {
        LogError("***** ", m_Origin, " -> Failed to close output file '", m_Path, "' !");
        failed = true;
    }
    m_File = nullptr;
    if (failed)
    {
        // This also applies when commitOnClose was false: the owner must check the result, as
        // nothing is left to commit.
        if (!m_Shared) Abandon(m_Path);
        return 1;
    }
    if (m_CommitOnClose) return Commit(m_Origin, m_Path, m_Companion);
    return 0;
}

void oOutputFile::Discard()
{
    // Closed before it is removed, because Windows generally refuses to delete an open file. After
    // a Close that left the temporary waiting, m_File is null and only the removal takes place.
    if (m_File != nullptr) std::fclose(m_File);
    m_File = nullptr;
    if (!m_Shared) Abandon(m_Path);
}

oOutputHeader::oOutputHeader(const std::string& origin, const std::string& description,
                             const std::string& creation)
    : m_Origin(origin), m_Description(description), m_Creation(creation)
{
}

oOutputHeader::~oOutputHeader()
{
    if (!m_Stream.is_open()) return;
    m_Stream.close();
    oOutputFile::Abandon(m_Path);
}

int oOutputHeader::Create(const std::string& path)
{
    m_Path = path;
    std::FILE* file = oOutputFile::OpenTemporary(oOutputFile::PartPath(path), "w");
    if (file != nullptr) m_Stream.open(file);
    if (file == nullptr || !m_Stream)
    {
        LogError("***** ", m_Origin, " -> Failed to ", m_Creation, " ", m_Description, " '", path, "' !");
        return 1;
    }
    return 0;
}

// Closing comes before the test so that one fail() covers both the lines and the close. A header
// that is also a data file's companion must be closed after that file, whose Commit would
// otherwise delete it.
int oOutputHeader::Close()
{
    m_Stream.close();
    if (!m_Stream.fail()) return oOutputFile::Commit(m_Origin, m_Path);
    LogError("***** ", m_Origin, " -> Failed to write ", m_Description, " '", m_Path, "' !");
    oOutputFile::Abandon(m_Path);
    return 1;
}
