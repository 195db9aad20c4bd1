// Writes a small synthetic e7 frame (net trues, randoms, scatter and
// normalization sinograms with their headers) into a directory, for trying
// the histogram converter without scanner data:
//
//   zelkor-biograph-sample sample
//   cd sample
//   ../zelkor-biograph-histogram -o run -t sino_tr.s.hdr -r sino_ra.s.hdr -s sino_sc.s.hdr -n norm.n.hdr -S 1

#include "E7Fixture.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: zelkor-biograph-sample output_directory" << std::endl;
        return 1;
    }
    const std::string directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
    {
        std::cerr << "***** Cannot create directory '" << directory << "' !" << std::endl;
        return 1;
    }
    // The first 4 sinograms and 24 views of the full set, every radial element.
    e7fixture::Matrix matrix;
    matrix.nbElements = 336;
    matrix.nbViews = 24;
    matrix.nbSinos = 4;
    e7fixture::FrameFiles files;
    if (!e7fixture::WriteFrame(directory, matrix, 1, &files))
    {
        std::cerr << "***** Cannot write the sample frame into '" << directory << "' !" << std::endl;
        return 1;
    }
    std::cout << "Sample frame written into '" << directory << "': sino_tr.s.hdr, sino_ra.s.hdr, sino_sc.s.hdr, norm.n.hdr"
              << std::endl;
    return 0;
}
