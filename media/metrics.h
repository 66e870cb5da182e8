// The figures of what a conversion changed, in one place for the sheet and the report: the
// chroma PSNR of a plane (plain, or weighed by what shows of a picture with alpha), and the
// window where the chroma error is largest. All work on plain pixel arrays, row after row, and
// give dB over the 16-bit sample range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chroma.h"

namespace quillmote::media {

// Peak signal-to-noise ratio of one chroma plane (1 or 2) against the original, in dB over the
// 16-bit range; infinite when the planes are equal. PsnrOfSum is the same from the sum of the
// squared errors over `pixels` pixels, PsnrOfMse from their mean; MseOfPsnr turns a PSNR back
// into its mean squared error (0 for an infinite one).
double ChromaPsnr(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                  int plane);
double PsnrOfSum(double squaredErrors, size_t pixels);
double PsnrOfMse(double mse);
double MseOfPsnr(double db);

// The PSNR of one chroma plane (1 or 2) over what shows: with `alpha` (a code per pixel, up to
// `alphaMax` for a fully opaque one), each squared error weighed by alpha / alphaMax and the sum
// divided by the sum of the weights (infinite when nothing shows or nothing changed); with
// `alpha` empty, the plain PSNR.
double VisibleChromaPsnr(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                         const std::vector<uint16_t>& alpha, uint16_t alphaMax, int plane);

// A figure as the tool prints it (a PSNR in dB, a share of detail): `decimals` decimals, or inf
// for an infinite one (an unchanged plane's PSNR). Always with a full stop, whatever the locale
// (the tool never sets one).
std::string Decimal(double v, int decimals);

// A PSNR as the sheet and the tool print it: two decimals, or inf for an unchanged plane.
inline std::string Decibels(double db) {
  return Decimal(db, 2);
}

// The position of the w x h window, over every position, where the squared
// chroma error between the two frames, each pixel's weighed by its alpha code when `alpha` is
// not empty, sums highest; the first such window from the top left on ties. Exact integer
// sums, in memory for the window's rows. In the same pass, when asked, the plain (unweighed)
// sums of the squared Cb and Cr errors, exactly as ChromaPsnr sums them (PsnrOfSum gives the
// PSNR).
void LargestErrorWindow(const std::vector<Pixel>& original, const std::vector<Pixel>& processed,
                        const std::vector<uint16_t>& alpha, int32_t width, int32_t height,
                        int32_t w, int32_t h, int32_t* x, int32_t* y, double* sumCb = nullptr,
                        double* sumCr = nullptr);

}  // namespace quillmote::media
