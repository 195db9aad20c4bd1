#ifndef ZELKOR_OOUTPUTFILE_H
#define ZELKOR_OOUTPUTFILE_H

#include "oBinaryIO.h"
#include "oTextStream.h"

#include <cstdint>
#include <cstdio>
#include <string>

// A binary output file checked on every write, flush and close. Fields are
// assembled in a record buffer and reach the file in large blocks. The file
// is written under a temporary name beside its own (PartPath) and renamed
// into place once it is complete and closed, so that no half-written output
// ever bears an output's name, and a symbolic link in the output's place is
// replaced rather than followed. A failure is reported under the writer's
// origin ("oSinoModeCreation::ProcessListMode()") and removes the temporary
// file; a file that several writers fill at their own offsets is committed
// or abandoned by its owner instead, once every writer is done. Messages name
// the output's own name.
class oOutputFile
{
  public:
    // `description` names the file in the creation message: "Failed to " +
    // creation + " " + description + " '" + path + "' !"; `creation` is
    // "open" for the writers whose messages have always said so.
    explicit oOutputFile(const std::string& origin, const std::string& description = "output file",
                         const std::string& creation = "create");
    ~oOutputFile();
    oOutputFile(const oOutputFile&) = delete;
    oOutputFile& operator=(const oOutputFile&) = delete;

    // Creates the file's temporary afresh: whatever stood at its name is
    // removed, and a link planted there is never followed. With `commitOnClose` false
    // the closed temporary is left to the owner (Commit or Abandon). The
    // stream itself is unbuffered, as the record buffer writes large blocks,
    // unless `streamBuffer` asks for a buffer of that size (a writer of small
    // items straight to Stream()).
    int Create(const std::string& path, bool commitOnClose = true, size_t streamBuffer = 0);
    // The open stream, for writers that take a FILE* of their own; null
    // once closed.
    std::FILE* Stream() const { return m_File; }
    // The header of an earlier run is removed before this data file is put
    // in place, so that no header ever describes another run's records.
    void SetCompanion(const std::string& headerPath) { m_Companion = headerPath; }
    // Opens the temporary of an output that its owner created, to write from
    // `offset` on, as one of several writers of it: a failure then leaves the
    // file to its owner.
    int OpenAt(const std::string& path, int64_t offset);
    // Writers of one file take turns with `lock` (see oRecordBuffer).
    void ShareWriteLock(std::mutex* lock) { m_Buffer.ShareWriteLock(lock); }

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

    // The temporary name an output is written under.
    static std::string PartPath(const std::string& path);
    // Puts a complete temporary in place (after removing `companion` when
    // given); 1 after a message when it cannot be renamed, the temporary
    // then removed.
    static int Commit(const std::string& origin, const std::string& path, const std::string& companion = "");
    // Removes an output's temporary.
    static void Abandon(const std::string& path);

    // The tests put a temporary on a device (a full disk, a sink for a
    // file of gigabytes) by creating it themselves, since a link planted at
    // its name is never followed; null (the default) is the exclusive
    // creation of every run. `mode` is "wb" (a data file), "w" (a text
    // header) or "r+b" (a shared writer opening its owner's temporary).
    using TemporaryOpener = std::FILE* (*)(const std::string& partPath, const char* mode);
    static void SetTemporaryOpener(TemporaryOpener opener);
    static std::FILE* OpenTemporary(const std::string& partPath, const char* mode);
    // What OpenTemporary does without an opener; an opener hands the paths
    // it leaves alone to it.
    static std::FILE* OpenTemporaryByDefault(const std::string& partPath, const char* mode);

  private:
    std::string m_Origin;
    std::string m_Description;
    std::string m_Creation;
    std::string m_Path;
    std::string m_Companion;
    std::FILE* m_File;
    bool m_Shared;
    bool m_CommitOnClose;
    oRecordBuffer m_Buffer;
};

// A text header checked the same way: written under a temporary name, put
// in place when complete and closed, and removed when any line could not be
// written.
class oOutputHeader
{
  public:
    // `description` names the file in the messages: "Failed to " + creation
    // + " " + description + " '" + path + "' !", as for oOutputFile.
    explicit oOutputHeader(const std::string& origin, const std::string& description = "output header file",
                           const std::string& creation = "create");
    // A header left unclosed (an early return) is not put in place.
    ~oOutputHeader();
    oOutputHeader(const oOutputHeader&) = delete;
    oOutputHeader& operator=(const oOutputHeader&) = delete;

    int Create(const std::string& path);
    std::ostream& Stream() { return m_Stream; }
    int Close();

  private:
    std::string m_Origin;
    std::string m_Description;
    std::string m_Creation;
    std::string m_Path;
    oTextOutputStream m_Stream;
};

#endif
