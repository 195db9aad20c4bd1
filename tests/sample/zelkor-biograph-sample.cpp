// Writes synthetic inputs for trying both converters without scanner data:
// a small e7 frame (net trues, randoms, scatter and normalization sinograms
// with their headers) for the histogram converter, and in the subdirectory
// listmode/ a list-mode acquisition (a 2 s vendor stream with its header,
// full-size scatter, randoms and normalization sinograms with their lists,
// a mu-map) for the list-mode converter, about 0.6 GB in all:
//
//   zelkor-biograph-sample sample
//   cd sample
//   ../zelkor-biograph-histogram -o run -t sino_tr.s.hdr -r sino_ra.s.hdr -s sino_sc.s.hdr -n norm.n.hdr -S 1
//   cd listmode
//   ../../zelkor-biograph-listmode -o run -l listmode.l.hdr -s scatter.txt -r randoms.txt -n norm.txt -a mumap.v.hdr

#include "E7Fixture.h"
#include "VendorStreamFixture.h"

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

    // The stream's bins address the whole sinogram set, so the corrections
    // are full size.
    vendorfixture::Acquisition acquisition;
    acquisition.milliseconds = 2000;
    acquisition.promptsPerMs = 100;
    acquisition.delaysPerMs = 25;
    const std::string listModeDirectory = directory + "/listmode";
    vendorfixture::AcquisitionFiles listModeFiles;
    if (!vendorfixture::WriteAcquisition(listModeDirectory, acquisition, &listModeFiles))
    {
        std::cerr << "***** Cannot write the list-mode sample into '" << listModeDirectory << "' !" << std::endl;
        return 1;
    }
    std::cout << "List-mode sample written into '" << listModeDirectory << "': " << listModeFiles.header << ", "
              << listModeFiles.scatterList << ", " << listModeFiles.randomList << ", "
              << listModeFiles.normalizationList << ", " << listModeFiles.muMapHeader << std::endl;
    return 0;
}
