#!/usr/bin/env python3
"""HTTP stand-in for the vendor API, the map service and the download server.

    python3 tests/peers/http/server.py [--port 0] [--key SIGNING_KEY] [--log FILE]

Prints "PORT <n>" once it listens on 127.0.0.1. The first path segment picks the
scenario, so one server serves every test at once:

  POST /<scenario>/v2/api/apps/versionInfo   vendor API; checks the "sign" header
        scenarios: v1.6 v1.5 v1.4 v1.10 (that version), nover (no version),
        force (2.0, compulsory), error (error_code 5), html (status 502, not JSON), stall,
        huge (a 6 MB answer), garbage (status 200, not JSON)
  GET  /<scenario>/REST/v1/<path>?<query>    map service
        scenarios: ok (JSON echoing path and query), 401 (status 401, JSON body),
        html, stall, geo (answers shaped like the real service: Locations by
        point gives "Street at LAT,LNG"; Locations?q= gives two places, the
        second named after the words with a quote in it, none for q=nothing;
        Routes/<mode> runs through the waypoints, 1.5 km per leg), geo-nowalk
        (as geo, but walking routes come back without resources)
  GET  /<osm|osm-nowalk>/nominatim/search|reverse?...   Nominatim-shaped answers
  GET  /<osm|osm-nowalk>/osrm-car|osrm-foot/route/v1/<profile>/<lng,lat;...>
        OSRM-shaped answers (osm-nowalk: the foot profile finds no route)
  GET  /files/<name>?size=N&chunked=1&fail=K&status=S
        download server: N bytes (default 1000) of a fixed pattern, without a
        Content-Length when chunked, the connection dropped after K bytes, or
        status S with an HTML body
  GET  /slow-files/<name>        as /files/, 400 KiB sent in 20 pieces 0.1 s apart
        (a download long enough for its progress to be seen)
  GET  /ddi/<spec>/DeveloperDiskImages/<major.minor>/DeveloperDiskImage.dmg[.signature]
  GET  /ddi/<spec>/PersonalizedImages/Xcode_iOS_DDI_Personalized/<file>
        the public disk-image collection's layout; <spec> is a comma list of the
        versions present (404 for the others), plus "slow" (the image comes in
        paced pieces), "truncate" (the image's connection drops half-way),
        "redirect-away" (every file answers with a redirect to another host)
Every request is appended to --log as one JSON line (method, path, headers, body).
"""
import argparse
import hashlib
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOG_LOCK = threading.Lock()


def pattern(n):
    return bytes(i % 251 for i in range(n))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        if not ARGS.log:
            return
        entry = {"method": self.command, "path": self.path, "time": time.time(),
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        with LOG_LOCK, open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def send(self, status, body, content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(body)
        parts = urllib.parse.urlsplit(self.path).path.split("/")
        scenario = parts[1] if len(parts) > 1 else ""
        if not self.path.endswith("/v2/api/apps/versionInfo"):
            return self.send(404, {"error_code": 404, "error_message": "no such API"})
        params = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode(), keep_blank_values=True).items()}
        signed = "".join(params[k] for k in sorted(params)) + ARGS.key
        if self.headers.get("sign") != hashlib.md5(signed.encode()).hexdigest():
            return self.send(200, {"error_code": 401, "error_message": "bad signature"})
        base = "http://127.0.0.1:%d/files/" % self.server.server_address[1]
        data = {"upgrade_url": "https://example.invalid/download", "contact_url": "https://example.invalid/contact",
                "help_url": "https://example.invalid/help", "driver_url": base, "force": 0,
                "message": "Trovela %s is out."}
        if scenario.startswith("v"):
            data["version"] = scenario[1:]
        elif scenario == "force":
            data.update(version="2.0", force=1)
        elif scenario == "error":
            return self.send(200, {"error_code": 5, "error_message": "Service paused"})
        elif scenario == "html":
            return self.send(502, "<html><body>Bad gateway</body></html>", "text/html")
        elif scenario == "stall":
            time.sleep(30)
        elif scenario == "huge":
            # An answer far larger than any version record: the client must not read it whole.
            return self.send(200, b'{"error_code":0,"data":{"message":"' + b"x" * (6 * 1024 * 1024) + b'"}}')
        elif scenario == "garbage":
            return self.send(200, b"\x00\xff not json at all")
        data["message"] = data["message"] % data.get("version", "?")
        self.send(200, {"error_code": 0, "data": data})

    def do_GET(self):
        self.record(b"")
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        parts = url.path.split("/")
        if len(parts) > 2 and parts[1] == "files":
            return self.serve_file(parts[-1], query)
        if len(parts) > 3 and parts[1] == "ddi":
            return self.serve_ddi(parts[2].split(","), parts[3:])
        if len(parts) > 2 and parts[1] == "slow-files":
            return self.serve_file(parts[-1], {"size": str(400 * 1024), "pieces": "20", "pause": "0.1"})
        scenario = parts[1] if len(parts) > 1 else ""
        if scenario == "401":
            return self.send(401, {"statusCode": 401, "statusDescription": "Unauthorized",
                                   "errorDetails": ["Access was denied."]})
        if scenario == "html":
            return self.send(200, "<html>maintenance</html>", "text/html")
        if scenario == "stall":
            time.sleep(float(query.get("seconds", "30")))
        if scenario in ("geo", "geo-nowalk"):
            return self.geo(scenario, parts[4:], query)
        if scenario in ("osm", "osm-nowalk") and len(parts) > 2:
            return self.osm(scenario, parts[2], parts[3:], query)
        self.send(200, {"statusCode": 200, "path": "/".join(parts[2:]), "query": url.query, "resourceSets": []})

    def osm(self, scenario, service, path, query):
        """Nominatim (search, reverse) and OSRM (route) answers, shaped as the
        public services document them."""
        def place(lat, lon, name, road, number):
            return {"place_id": 1000 + int(abs(lat) * 10), "lat": "%.7f" % lat, "lon": "%.7f" % lon,
                    "category": "highway", "type": "residential", "name": name,
                    "display_name": "%s %s, Paris, Île-de-France, France" % (number, road),
                    "address": {"house_number": number, "road": road, "city": "Paris", "state": "Île-de-France",
                                "postcode": "75001", "country": "France", "country_code": "fr"}}
        if service == "nominatim" and path[:1] == ["search"]:
            words = query.get("q", "")
            if words == "nothing":
                return self.send(200, [])
            return self.send(200, [place(48.8606, 2.3376, words, "Rue de Rivoli", "1"),
                                   place(48.8566, 2.3522, "Hôtel de Ville", "Place de l'Hôtel de Ville", "4")])
        if service == "nominatim" and path[:1] == ["reverse"]:
            lat, lon = float(query.get("lat", "0")), float(query.get("lon", "0"))
            if lat == 0 and lon == 0:
                return self.send(200, {"error": "Unable to geocode"})
            return self.send(200, place(lat, lon, "", "Street at %.5f,%.5f" % (lat, lon), "7"))
        if service.startswith("osrm") and path[:2] == ["route", "v1"] and len(path) >= 4:
            profile = path[2]
            if scenario == "osm-nowalk" and profile == "foot":
                return self.send(400, {"code": "NoRoute", "message": "Impossible route between points"})
            coords = [[float(v) for v in pair.split(",")] for pair in path[3].split(";")]
            return self.send(200, {"code": "Ok", "waypoints": [{"location": c} for c in coords],
                                   "routes": [{"distance": 1500.0 * max(0, len(coords) - 1),
                                               "duration": 60.0 * len(coords), "weight": 1.0,
                                               "geometry": {"type": "LineString", "coordinates": coords},
                                               "legs": []}]})
        return self.send(404, {"code": "InvalidUrl", "message": "no such service"})

    def geo(self, scenario, path, query):
        def answer(resources):
            return self.send(200, {"statusCode": 200, "resourceSets": [{"estimatedTotal": len(resources),
                                                                         "resources": resources}]})
        if path[:1] == ["Locations"] and len(path) == 2:
            lat, lng = path[1].split(",")
            return answer([{"name": "Street at %s,%s" % (lat, lng), "point": {"coordinates": [float(lat), float(lng)]},
                            "address": {"formattedAddress": "Street at %s,%s" % (lat, lng),
                                        "adminDistrict": "Region", "countryRegion": "Country"}}])
        if path[:1] == ["Locations"]:
            words = query.get("q", "")
            if words == "nothing":
                return answer([])
            return answer([
                {"name": "Main Square", "point": {"coordinates": [48.8566, 2.3522]},
                 "address": {"formattedAddress": "Main Square", "adminDistrict": "IDF", "countryRegion": "France"}},
                {"name": words, "point": {"coordinates": [48.86, 2.34]},
                 "address": {"formattedAddress": "L'%s" % words, "adminDistrict": "IDF", "countryRegion": "France"}}])
        if path[:1] == ["Routes"]:
            mode = path[1] if len(path) > 1 else "driving"
            if scenario == "geo-nowalk" and mode == "walking":
                return answer([])
            wps = []
            i = 0
            while "wp.%d" % i in query:
                lat, lng = query["wp.%d" % i].split(",")
                wps.append([float(lat), float(lng)])
                i += 1
            return answer([{"distanceUnit": "Kilometer", "durationUnit": "Second", "travelMode": mode.capitalize(),
                            "travelDistance": 1.5 * max(0, len(wps) - 1), "travelDuration": 60.0 * len(wps),
                            "routePath": {"line": {"type": "LineString", "coordinates": wps}}}])
        return answer([])

    def serve_ddi(self, spec, rest):
        if "redirect-away" in spec:
            self.send_response(302)
            self.send_header("Location", "http://example.invalid/" + "/".join(rest))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if len(rest) == 2 and rest[0] == "PersonalizedImages":
            return self.serve_file(rest[1], {})
        if len(rest) != 3 or rest[0] != "DeveloperDiskImages" or rest[1] not in spec:
            return self.send(404, "<html>404: Not Found</html>", "text/html")
        if rest[2] == "DeveloperDiskImage.dmg.signature":
            return self.serve_file(rest[2], {"size": "128"})
        if rest[2] != "DeveloperDiskImage.dmg":
            return self.send(404, "<html>404: Not Found</html>", "text/html")
        if "truncate" in spec:
            return self.serve_file(rest[2], {"size": "40000", "fail": "20000"})
        if "slow" in spec:
            return self.serve_file(rest[2], {"size": str(400 * 1024), "pieces": "20", "pause": "0.1"})
        return self.serve_file(rest[2], {"size": "20000"})

    def serve_file(self, name, query):
        size = int(query.get("size", "1000"))
        status = int(query.get("status", "200"))
        if status != 200:
            return self.send(status, "<html>%d</html>" % status, "text/html")
        body = pattern(size)
        if "fail" in query:
            cut = int(query["fail"])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(body[:cut])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if query.get("chunked") == "1":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, size, 4096):
                piece = body[i:i + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(size))
            self.end_headers()
            pieces = int(query.get("pieces", "0"))
            step = -(-size // pieces) if pieces > 0 else 65536
            for i in range(0, size, step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                if "pause" in query:
                    time.sleep(float(query["pause"]))


def exit_when_stdin_ends():
    try:
        while sys.stdin.buffer.read(65536):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--key", default="0123456789abcdef")
    parser.add_argument("--log", default="")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="end when standard input ends (the test that started us holds it open; "
                             "however that test ends, even killed, we end with it)")
    ARGS = parser.parse_args()
    if ARGS.exit_with_stdin:
        threading.Thread(target=exit_when_stdin_ends, daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
