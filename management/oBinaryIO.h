#ifndef ZELKOR_OBINARYIO_H
#define ZELKOR_OBINARYIO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <mutex>
#include <vector>

// Binary files are little-endian and packed: fields are copied byte by byte,
// never through a struct, since the records are not aligned.
template <typename T>
inline void Misc_StoreLittleEndian(unsigned char* destination, T value)
{
    static_assert(std::is_trivially_copyable<T>::value, "binary fields are plain values");
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < sizeof(T); i++) destination[i] = bytes[sizeof(T) - 1 - i];
#else
    std::memcpy(destination, bytes, sizeof(T));
#endif
}

template <typename T>
inline T Misc_LoadLittleEndian(const unsigned char* source)
{
    static_assert(std::is_trivially_copyable<T>::value, "binary fields are plain values");
    unsigned char bytes[sizeof(T)];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < sizeof(T); i++) bytes[i] = source[sizeof(T) - 1 - i];
#else
    std::memcpy(bytes, source, sizeof(T));
#endif
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// One field read from or written to a binary file; false when the file falls
// short.
template <typename T>
inline bool Misc_ReadLittleEndian(std::FILE* file, T& value)
{
    unsigned char bytes[sizeof(T)];
    if (std::fread(bytes, 1, sizeof(T), file) != sizeof(T)) return false;
    value = Misc_LoadLittleEndian<T>(bytes);
    return true;
}

template <typename T>
inline bool Misc_WriteLittleEndian(std::FILE* file, T value)
{
    unsigned char bytes[sizeof(T)];
    Misc_StoreLittleEndian(bytes, value);
    return std::fwrite(bytes, 1, sizeof(T), file) == sizeof(T);
}

// Fields stored one after the other from a place in memory, as a record
// assembled in room that a record buffer reserved for it.
struct oFieldCursor
{
    unsigned char* at;
    template <typename T>
    void Put(T value)
    {
        Misc_StoreLittleEndian(at, value);
        at += sizeof(T);
    }
};

// A sink that only counts the bytes of the fields put into it: a record's
// size comes from the very writer of its fields, never from a formula of its
// own that could drift from them.
struct oByteCounter
{
    int64_t bytes = 0;
    template <typename T>
    constexpr void Put(T)
    {
        bytes += static_cast<int64_t>(sizeof(T));
    }
};

// Records are assembled field by field in memory and reach the file in large
// blocks: one fwrite per block instead of one per field.
class oRecordBuffer
{
  public:
    static constexpr size_t kDefaultCapacity = static_cast<size_t>(4) << 20;

    explicit oRecordBuffer(size_t capacity = kDefaultCapacity) : m_File(nullptr), m_Used(0), m_Failed(false), m_Written(0)
    {
        m_Bytes.resize(capacity);
    }

    void Attach(std::FILE* file) { m_File = file; }
    // Writers of one file at their own offsets take turns with `lock`: the
    // system serialises their writes anyway, and waiting on it spins.
    void ShareWriteLock(std::mutex* lock) { m_WriteLock = lock; }

    template <typename T>
    void Put(T value)
    {
        if (m_Used + sizeof(T) > m_Bytes.size()) Flush();
        Misc_StoreLittleEndian(m_Bytes.data() + m_Used, value);
        m_Used += sizeof(T);
    }

    // Room for `bytes` more bytes at the end of the buffer (written first
    // when full), for a record assembled in place; `bytes` must not exceed
    // the capacity.
    unsigned char* Reserve(size_t bytes)
    {
        if (m_Used + bytes > m_Bytes.size()) Flush();
        unsigned char* room = m_Bytes.data() + m_Used;
        m_Used += bytes;
        return room;
    }

    // A block assembled elsewhere: copied when it fits, else written at once
    // after what is buffered.
    void PutBytes(const unsigned char* bytes, size_t count)
    {
        if (m_Used + count <= m_Bytes.size())
        {
            std::memcpy(m_Bytes.data() + m_Used, bytes, count);
            m_Used += count;
            return;
        }
        Flush();
        if (m_Failed) return;
        const size_t written = Write(bytes, count);
        m_Written += static_cast<int64_t>(written);
        if (written != count) m_Failed = true;
    }

    // Writes what is buffered; 0 on success, 1 once any block fell short.
    int Flush()
    {
        if (m_Used > 0 && !m_Failed)
        {
            const size_t written = Write(m_Bytes.data(), m_Used);
            m_Written += static_cast<int64_t>(written);
            if (written != m_Used) m_Failed = true;
        }
        m_Used = 0;
        return m_Failed ? 1 : 0;
    }

    bool Failed() const { return m_Failed; }
    int64_t BytesWritten() const { return m_Written; }

  private:
    size_t Write(const unsigned char* bytes, size_t count)
    {
        if (m_WriteLock == nullptr) return std::fwrite(bytes, 1, count, m_File);
        std::lock_guard<std::mutex> turn(*m_WriteLock);
        return std::fwrite(bytes, 1, count, m_File);
    }

    std::FILE* m_File;
    std::mutex* m_WriteLock = nullptr;
    std::vector<unsigned char> m_Bytes;
    size_t m_Used;
    bool m_Failed;
    int64_t m_Written;
};

#endif
