#pragma once

// Distance in metres between two coordinates (degrees) along the WGS 84
// ellipsoid (Vincenty's inverse formula; a spherical fallback for the nearly
// antipodal pairs where it does not converge).
double geodesicDistance(double lat1, double lng1, double lat2, double lng2);
