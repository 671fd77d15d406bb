/*
 * Computes the distance in metres between two latitude/longitude pairs in degrees on an ellipsoid
 * given by kA and kF. It refines the longitude difference on an auxiliary sphere until two rounds
 * agree, then turns the settled arc into metres with a series correction. When 200 rounds do not
 * settle, it uses a great-circle distance on a sphere of mean radius.
 */
#include "movement/Geodesic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double kA = 6378137.0;            // semi-major axis
constexpr double kF = 1.0 / 298.257223563;  // flattening
constexpr double kB = kA * (1.0 - kF);      // semi-minor axis
constexpr double kMeanRadius = 6371008.8;   // for the fallback
constexpr double kRad = std::numbers::pi / 180.0;

// Great-circle distance on a sphere of kMeanRadius. The min(1, …) keeps rounding from lifting
// sqrt(h) above 1 for antipodal points, where asin would return NaN.
double haversine(double lat1, double lng1, double lat2, double lng2) {
  const double p1 = lat1 * kRad, p2 = lat2 * kRad;
  const double dp = p2 - p1, dl = (lng2 - lng1) * kRad;
  const double h =
      std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * kMeanRadius * std::asin(std::min(1.0, std::sqrt(h)));
}
}  // namespace

double geodesicDistance(double lat1, double lng1, double lat2, double lng2) {
  const double L = (lng2 - lng1) * kRad;
  // Reduced latitudes, from tan U = (1 − f) tan φ; every later step works with these rather than
  // the given latitudes.
  const double U1 = std::atan((1 - kF) * std::tan(lat1 * kRad));
  const double U2 = std::atan((1 - kF) * std::tan(lat2 * kRad));
  const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
  const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

  double lambda = L;
  double sinSigma = 0, cosSigma = 0, sigma = 0, cos2Alpha = 0, cos2SigmaM = 0;
  // lambda starts as the plain longitude difference and is recomputed from itself each round. The
  // loop stops when it moves by less than 1e-12 rad; the cap of 200 rounds bounds nearly antipodal
  // pairs that oscillate instead.
  for (int i = 0; i < 200; ++i) {
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    const double t1 = cosU2 * sinLambda;
    const double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = std::sqrt(t1 * t1 + t2 * t2);
    if (sinSigma == 0) return 0;  // the same point
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
    cos2Alpha = 1 - sinAlpha * sinAlpha;
    // With both points on the equator, cos2Alpha is 0, so the division is skipped and the term is
    // set to 0.
    cos2SigmaM = cos2Alpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cos2Alpha : 0;  // equatorial line
    const double C = kF / 16 * cos2Alpha * (4 + kF * (4 - 3 * cos2Alpha));
    const double previous = lambda;
    lambda =
        L + (1 - C) * kF * sinAlpha *
                (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
    if (std::fabs(lambda - previous) < 1e-12) {
      // Once lambda has settled, u2 gives the series coefficients A and B, and dSigma corrects the
      // sphere's arc sigma; kB·A scales the result to metres.
      const double u2 = cos2Alpha * (kA * kA - kB * kB) / (kB * kB);
      const double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
      const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
      const double dSigma = B * sinSigma *
                            (cos2SigmaM + B / 4 *
                                              (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                               B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                                   (-3 + 4 * cos2SigmaM * cos2SigmaM)));
      return kB * A * (sigma - dSigma);
    }
  }
  // Reached only when 200 rounds did not converge.
  return haversine(lat1, lng1, lat2, lng2);
}
