#ifndef ZELKOR_OTEXTSTREAM_H
#define ZELKOR_OTEXTSTREAM_H

#include <cstdio>
#include <ostream>
#include <streambuf>

// A text output stream over a C stream that the platform layer opened, so
// that the log and the headers can be created exclusively, without following
// a link planted at their names (std::ofstream can only open by name). It
// behaves as an std::ofstream for its writers: unopened, the first write
// fails and sets the bad flag; a failing close sets the fail flag.
class oTextOutputStream : public std::ostream
{
  public:
    oTextOutputStream() : std::ostream(nullptr), m_Buffer() { rdbuf(&m_Buffer); }
    ~oTextOutputStream() override
    {
        if (is_open()) close();
    }
    oTextOutputStream(const oTextOutputStream&) = delete;
    oTextOutputStream& operator=(const oTextOutputStream&) = delete;

    // Takes over `file` (opened for writing) until close().
    void open(std::FILE* file)
    {
        m_Buffer.Attach(file);
        clear();
    }
    bool is_open() const { return m_Buffer.File() != nullptr; }
    void close()
    {
        std::FILE* const file = m_Buffer.File();
        if (file == nullptr)
        {
            setstate(std::ios::failbit);
            return;
        }
        const bool flushed = std::fflush(file) == 0;
        m_Buffer.Attach(nullptr);
        if (std::fclose(file) != 0 || !flushed) setstate(std::ios::failbit);
    }

  private:
    class Buffer : public std::streambuf
    {
      public:
        void Attach(std::FILE* file) { m_File = file; }
        std::FILE* File() const { return m_File; }

      protected:
        int_type overflow(int_type character) override
        {
            if (m_File == nullptr) return traits_type::eof();
            if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
            return std::fputc(traits_type::to_char_type(character), m_File) == EOF ? traits_type::eof() : character;
        }
        std::streamsize xsputn(const char* text, std::streamsize count) override
        {
            if (m_File == nullptr) return 0;
            return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<size_t>(count), m_File));
        }
        int sync() override { return m_File == nullptr || std::fflush(m_File) == 0 ? 0 : -1; }

      private:
        std::FILE* m_File = nullptr;
    };
    Buffer m_Buffer;
};

#endif
