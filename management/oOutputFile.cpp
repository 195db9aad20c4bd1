#include "oOutputFile.h"

#include "oOutputManager.h"
#include "oPlatform.h"

oOutputFile::oOutputFile(const std::string& origin, const std::string& description)
    : m_Origin(origin), m_Description(description), m_File(nullptr), m_Shared(false)
{
}

oOutputFile::~oOutputFile()
{
    // Only a writer that did not reach Close still holds its file.
    if (m_File != nullptr) Discard();
}

int oOutputFile::Create(const std::string& path)
{
    m_Path = path;
    m_Shared = false;
    m_File = std::fopen(path.c_str(), "wb");
    if (m_File == nullptr)
    {
        LogError("***** ", m_Origin, " -> Failed to create ", m_Description, " '", path, "' !");
        return 1;
    }
    // The record buffer already writes in large blocks.
    std::setvbuf(m_File, nullptr, _IONBF, 0);
    m_Buffer.Attach(m_File);
    return 0;
}

int oOutputFile::OpenAt(const std::string& path, int64_t offset)
{
    m_Path = path;
    m_Shared = true;
    m_File = std::fopen(path.c_str(), "r+b");
    if (m_File == nullptr || Misc_Seek64(m_File, offset, SEEK_SET) != 0)
    {
        LogError("***** ", m_Origin, " -> Failed to create ", m_Description, " '", path, "' !");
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
    if (std::fclose(m_File) != 0 && !failed)
    {
        LogError("***** ", m_Origin, " -> Failed to close output file '", m_Path, "' !");
        failed = true;
    }
    m_File = nullptr;
    if (failed && !m_Shared) Misc_RemoveFile(m_Path);
    return failed ? 1 : 0;
}

void oOutputFile::Discard()
{
    if (m_File != nullptr) std::fclose(m_File);
    m_File = nullptr;
    if (!m_Shared) Misc_RemoveFile(m_Path);
}

oOutputHeader::oOutputHeader(const std::string& origin, const std::string& description)
    : m_Origin(origin), m_Description(description)
{
}

int oOutputHeader::Create(const std::string& path)
{
    m_Path = path;
    m_Stream.open(path.c_str(), std::ios::out | std::ios::trunc);
    if (!m_Stream)
    {
        LogError("***** ", m_Origin, " -> Failed to create ", m_Description, " '", path, "' !");
        return 1;
    }
    return 0;
}

int oOutputHeader::Close()
{
    m_Stream.close();
    if (!m_Stream.fail()) return 0;
    LogError("***** ", m_Origin, " -> Failed to write ", m_Description, " '", m_Path, "' !");
    Misc_RemoveFile(m_Path);
    return 1;
}
