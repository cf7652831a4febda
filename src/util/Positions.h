#pragma once
// Latitudes and longitudes: reading one typed in any of several degree, minute and second notations
// into signed decimal degrees, writing one back in the user's notation, and great-circle distances.
//
// Notations (LatLonFormat): 0 the text as given, 1 "45D 30.1234m N", 2 "45D 30 7.40 N",
// 3 "45D 30'7.40\" N", 4 "45 30.1234" (a minus before the degrees for south and west), 5 "45.502057";
// any other value writes as 5. A text that reads as NaN, infinity or degrees beyond the int range
// exports as "" in the notations 1 to 5. The export texts share a ring of two buffers, so a latitude
// and a longitude converted one after the other can be used together. Decimals read and write with a
// point: the program keeps the numeric locale at "C".

// Signed decimal degrees (south and west negative); 0 for an empty text or unreadable fields.
double GetLatLonFromString(const char* text);
// At most 200 characters of the wide text are read.
double GetLatLonFromString(const char16_t* text);
char* ConvertLatToExportString(const char* text);
char* ConvertLatToExportString(const char16_t* text);
char* ConvertLonToExportString(const char* text);
char* ConvertLonToExportString(const char16_t* text);

double deg2rad(double degrees);
double rad2deg(double radians);
// Haversine distance in kilometres on a sphere of 12742 km diameter.
double CalcDistance(double lat1, double lon1, double lat2, double lon2);
double KMToMiles(double kilometres);
