#ifndef ZELKOR_OOUTPUTFILE_H
#define ZELKOR_OOUTPUTFILE_H

#include "oBinaryIO.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// A binary output file checked on every write, flush and close. Fields are
// assembled in a record buffer and reach the file in large blocks. A failure
// is reported under the writer's origin ("oSinoModeCreation::ProcessListMode()")
// and removes the file, so that no half-written output looks complete; a
// file that several writers fill at their own offsets is removed by its
// owner instead, once every writer is done.
class oOutputFile
{
  public:
    // `description` names the file in the creation message: "Failed to
    // create " + description + " '" + path + "' !".
    explicit oOutputFile(const std::string& origin, const std::string& description = "output file");
    ~oOutputFile();
    oOutputFile(const oOutputFile&) = delete;
    oOutputFile& operator=(const oOutputFile&) = delete;

    // Creates (or empties) the file.
    int Create(const std::string& path);
    // Opens an existing file to write from `offset` on, as one of several
    // writers of it: a failure then leaves the file to its owner.
    int OpenAt(const std::string& path, int64_t offset);

    template <typename T>
    void Put(T value)
    {
        m_Buffer.Put(value);
    }
    unsigned char* Reserve(size_t bytes) { return m_Buffer.Reserve(bytes); }
    void PutBytes(const unsigned char* bytes, size_t count) { m_Buffer.PutBytes(bytes, count); }
    // Whether every block written so far reached the file in full.
    bool Failed() const { return m_Buffer.Failed(); }

    // Writes what is buffered, without a message; 1 once any block fell
    // short (the caller names what was lost).
    int FlushBuffer() { return m_Buffer.Flush(); }
    // Writes what is buffered and closes the file; `expectedBytes` names the
    // size the failure message reports. 0 on success.
    int Close(int64_t expectedBytes);
    // Closes without a check and removes the file (a writer that failed
    // elsewhere).
    void Discard();

    int64_t BytesWritten() const { return m_Buffer.BytesWritten(); }
    const std::string& GetPath() const { return m_Path; }

  private:
    std::string m_Origin;
    std::string m_Description;
    std::string m_Path;
    std::FILE* m_File;
    bool m_Shared;
    oRecordBuffer m_Buffer;
};

// A text header checked the same way: created whole, and removed when any
// line could not be written.
class oOutputHeader
{
  public:
    // `description` names the file in the messages: "Failed to create " +
    // description + " '" + path + "' !".
    explicit oOutputHeader(const std::string& origin, const std::string& description = "output header file");

    int Create(const std::string& path);
    std::ostream& Stream() { return m_Stream; }
    int Close();

  private:
    std::string m_Origin;
    std::string m_Description;
    std::string m_Path;
    std::ofstream m_Stream;
};

#endif
