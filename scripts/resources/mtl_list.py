#!/usr/bin/python3
"""Writes the desktop program's built-in aircraft list (the list it falls back on when the web
API's list cannot be had) as JSON, in the shape the web API returns:

    scripts/resources/mtl_list.py > src/pilot_ui/qml/data/mtlList.json

92 aircraft types in ascending order of type designator, 1694 liveries in all (1 to 244 per type,
three of them marked inactive). Every type designator is one that resources/Doc8643.txt knows, so
the plugin can match every built-in model. A livery's code is the type designator, the operator's
three-letter code and an optional livery number ("A320DLH", "A320DLH2"); each type's first livery
is the plain type ("A320", "Generic").
"""
import json
import os
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# (designator, manufacturer, model, liveries)
TYPES = [
    ("A124", "Antonov", "An-124 Ruslan", 3), ("A306", "Airbus", "A300-600", 12), ("A310", "Airbus", "A310", 10),
    ("A318", "Airbus", "A318", 8), ("A319", "Airbus", "A319", 60), ("A19N", "Airbus", "A319neo", 5),
    ("A320", "Airbus", "A320", 244), ("A20N", "Airbus", "A320neo", 50), ("A321", "Airbus", "A321", 80),
    ("A21N", "Airbus", "A321neo", 25), ("A332", "Airbus", "A330-200", 40), ("A333", "Airbus", "A330-300", 45),
    ("A339", "Airbus", "A330-900", 8), ("A343", "Airbus", "A340-300", 16), ("A346", "Airbus", "A340-600", 10),
    ("A359", "Airbus", "A350-900", 30), ("A35K", "Airbus", "A350-1000", 10), ("A388", "Airbus", "A380-800", 14),
    ("A3ST", "Airbus", "A300-600ST Beluga", 1), ("AT45", "ATR", "ATR 42-500", 8), ("AT72", "ATR", "ATR 72-200", 20),
    ("AT76", "ATR", "ATR 72-600", 16), ("B350", "Beechcraft", "King Air 350", 2), ("B463", "BAe", "BAe 146-300", 6),
    ("B712", "Boeing", "717-200", 10), ("B722", "Boeing", "727-200", 6), ("B733", "Boeing", "737-300", 20),
    ("B734", "Boeing", "737-400", 15), ("B735", "Boeing", "737-500", 10), ("B736", "Boeing", "737-600", 6),
    ("B737", "Boeing", "737-700", 35), ("B738", "Boeing", "737-800", 180), ("B739", "Boeing", "737-900", 18),
    ("B38M", "Boeing", "737 MAX 8", 35), ("B39M", "Boeing", "737 MAX 9", 6), ("B742", "Boeing", "747-200", 8),
    ("B744", "Boeing", "747-400", 40), ("B748", "Boeing", "747-8", 12), ("B752", "Boeing", "757-200", 25),
    ("B753", "Boeing", "757-300", 8), ("B762", "Boeing", "767-200", 10), ("B763", "Boeing", "767-300", 28),
    ("B764", "Boeing", "767-400", 4), ("B772", "Boeing", "777-200", 18), ("B77L", "Boeing", "777-200LR", 6),
    ("B77W", "Boeing", "777-300ER", 50), ("B788", "Boeing", "787-8 Dreamliner", 25),
    ("B789", "Boeing", "787-9 Dreamliner", 45), ("B78X", "Boeing", "787-10 Dreamliner", 10),
    ("BCS1", "Airbus", "A220-100", 6), ("BCS3", "Airbus", "A220-300", 10), ("C130", "Lockheed", "C-130 Hercules", 3),
    ("C172", "Cessna", "172 Skyhawk", 3), ("C208", "Cessna", "208 Caravan", 4), ("C56X", "Cessna", "Citation Excel", 2),
    ("C919", "COMAC", "C919", 2), ("CL60", "Bombardier", "Challenger 604", 2), ("CONC", "Aerospatiale-BAC", "Concorde", 3),
    ("CRJ1", "Bombardier", "CRJ-100", 6), ("CRJ2", "Bombardier", "CRJ-200", 20), ("CRJ7", "Bombardier", "CRJ-700", 18),
    ("CRJ9", "Bombardier", "CRJ-900", 20), ("D328", "Dornier", "328", 4), ("DC10", "McDonnell Douglas", "DC-10-30", 8),
    ("DC3", "Douglas", "DC-3", 4), ("DH8A", "De Havilland Canada", "Dash 8-100", 4),
    ("DH8C", "De Havilland Canada", "Dash 8-300", 6), ("DH8D", "De Havilland Canada", "Dash 8-400", 18),
    ("DHC6", "De Havilland Canada", "DHC-6 Twin Otter", 5), ("E135", "Embraer", "ERJ-135", 6),
    ("E145", "Embraer", "ERJ-145", 12), ("E170", "Embraer", "E170", 12), ("E175", "Embraer", "E175", 20),
    ("E190", "Embraer", "E190", 30), ("E195", "Embraer", "E195", 18), ("E290", "Embraer", "E190-E2", 4),
    ("F100", "Fokker", "100", 10), ("F70", "Fokker", "70", 5), ("GLF6", "Gulfstream", "G650", 2),
    ("IL76", "Ilyushin", "Il-76", 4), ("JS41", "British Aerospace", "Jetstream 41", 4),
    ("L101", "Lockheed", "L-1011 TriStar", 4), ("MD11", "McDonnell Douglas", "MD-11", 12),
    ("MD82", "McDonnell Douglas", "MD-82", 10), ("MD88", "McDonnell Douglas", "MD-88", 6),
    ("PC12", "Pilatus", "PC-12", 3), ("RJ1H", "Avro", "RJ100", 8), ("RJ85", "Avro", "RJ85", 8),
    ("SF34", "Saab", "340", 6), ("SU95", "Sukhoi", "Superjet 100", 4), ("T154", "Tupolev", "Tu-154", 4),
    ("TBM9", "Daher", "TBM 900", 1),
]

# Operators: ICAO three-letter code and name.
OPERATORS = [
    ("AAL", "American Airlines"), ("AAR", "Asiana Airlines"), ("AAY", "Allegiant Air"), ("ABL", "Air Busan"),
    ("ABX", "ABX Air"), ("ABY", "Air Arabia"), ("ACA", "Air Canada"), ("ACI", "Aircalin"), ("ADO", "Air Do"),
    ("AEA", "Air Europa"), ("AEE", "Aegean Airlines"), ("AFL", "Aeroflot"), ("AFR", "Air France"),
    ("AHY", "Azerbaijan Airlines"), ("AIC", "Air India"), ("AJT", "Amerijet"), ("ALK", "SriLankan Airlines"),
    ("AMX", "Aeromexico"), ("ANA", "All Nippon Airways"), ("ANE", "Air Nostrum"), ("ANG", "Air Niugini"),
    ("ANZ", "Air New Zealand"), ("APJ", "Peach"), ("ARG", "Aerolineas Argentinas"), ("ASA", "Alaska Airlines"),
    ("ASL", "Air Serbia"), ("ATN", "Air Transport International"), ("AUA", "Austrian Airlines"),
    ("AUR", "Aurigny"), ("AVA", "Avianca"), ("AWQ", "Indonesia AirAsia"), ("AXB", "Air India Express"),
    ("AXM", "AirAsia"), ("AZA", "Alitalia"), ("AZU", "Azul"), ("BAW", "British Airways"), ("BBC", "Biman Bangladesh"),
    ("BEE", "Flybe"), ("BEL", "Brussels Airlines"), ("BER", "Air Berlin"), ("BOX", "AeroLogic"),
    ("BRA", "Braathens Regional"), ("BRU", "Belavia"), ("BTI", "airBaltic"), ("CAL", "China Airlines"),
    ("CAO", "Air China Cargo"), ("CCA", "Air China"), ("CEB", "Cebu Pacific"), ("CES", "China Eastern Airlines"),
    ("CFE", "BA CityFlyer"), ("CFG", "Condor"), ("CHH", "Hainan Airlines"), ("CKK", "China Cargo Airlines"),
    ("CKS", "Kalitta Air"), ("CLH", "Lufthansa CityLine"), ("CLX", "Cargolux"), ("CMP", "Copa Airlines"),
    ("CPA", "Cathay Pacific"), ("CQH", "Spring Airlines"), ("CRK", "Hong Kong Airlines"), ("CSA", "Czech Airlines"),
    ("CSC", "Sichuan Airlines"), ("CSN", "China Southern Airlines"), ("CSZ", "Shenzhen Airlines"),
    ("CTM", "French Air Force"), ("CTN", "Croatia Airlines"), ("CXA", "Xiamen Airlines"), ("DAH", "Air Algerie"),
    ("DAL", "Delta Air Lines"), ("DLA", "Air Dolomiti"), ("DLH", "Lufthansa"), ("EDV", "Endeavor Air"),
    ("EIN", "Aer Lingus"), ("EJA", "NetJets"), ("ELY", "El Al"), ("ENY", "Envoy Air"), ("ETD", "Etihad Airways"),
    ("ETH", "Ethiopian Airlines"), ("EVA", "EVA Air"), ("EWG", "Eurowings"), ("EXS", "Jet2"), ("EZY", "easyJet"),
    ("FDB", "flydubai"), ("FDX", "FedEx"), ("FFT", "Frontier Airlines"), ("FIN", "Finnair"), ("FJI", "Fiji Airways"),
    ("FLE", "Flair Airlines"), ("GAF", "German Air Force"), ("GEC", "Lufthansa Cargo"), ("GFA", "Gulf Air"),
    ("GIA", "Garuda Indonesia"), ("GLO", "Gol"), ("GTI", "Atlas Air"), ("GWI", "Germanwings"),
    ("HAL", "Hawaiian Airlines"), ("HKE", "HK Express"), ("HOP", "HOP!"), ("HVN", "Vietnam Airlines"),
    ("IAW", "Iraqi Airways"), ("IBE", "Iberia"), ("IBS", "Iberia Express"), ("ICE", "Icelandair"), ("IGO", "IndiGo"),
    ("IRA", "Iran Air"), ("ITY", "ITA Airways"), ("JAL", "Japan Airlines"), ("JBU", "JetBlue"),
    ("JIA", "PSA Airlines"), ("JJA", "Jeju Air"), ("JJP", "Jetstar Japan"), ("JNA", "Jin Air"),
    ("JSA", "Jetstar Asia"), ("JST", "Jetstar"), ("JTA", "Japan Transocean Air"), ("JZA", "Jazz"),
    ("KAC", "Kuwait Airways"), ("KAL", "Korean Air"), ("KLC", "KLM Cityhopper"), ("KLM", "KLM"),
    ("KQA", "Kenya Airways"), ("KZR", "Air Astana"), ("LAN", "LATAM Chile"), ("LGL", "Luxair"),
    ("LNI", "Lion Air"), ("LOG", "Loganair"), ("LOT", "LOT Polish Airlines"), ("LPE", "LATAM Peru"),
    ("LXJ", "Flexjet"), ("LZB", "Bulgaria Air"), ("MAS", "Malaysia Airlines"), ("MAU", "Air Mauritius"),
    ("MDA", "Mandarin Airlines"), ("MEA", "Middle East Airlines"), ("MPH", "Martinair"), ("MSR", "EgyptAir"),
    ("NAX", "Norwegian"), ("NCA", "Nippon Cargo Airlines"), ("NJE", "NetJets Europe"), ("NKS", "Spirit Airlines"),
    ("NOZ", "Norwegian Air Norway"), ("NSZ", "Norwegian Air Sweden"), ("OAL", "Olympic Air"), ("OMA", "Oman Air"),
    ("PAC", "Polar Air Cargo"), ("PAL", "Philippine Airlines"), ("PBD", "Pobeda"), ("PGT", "Pegasus Airlines"),
    ("PIA", "Pakistan International Airlines"), ("POE", "Porter Airlines"), ("QFA", "Qantas"), ("QLK", "QantasLink"),
    ("QTR", "Qatar Airways"), ("RAM", "Royal Air Maroc"), ("RCH", "US Air Mobility Command"),
    ("RJA", "Royal Jordanian"), ("ROT", "TAROM"), ("ROU", "Air Canada Rouge"), ("RPA", "Republic Airways"),
    ("RRR", "Royal Air Force"), ("RWD", "RwandAir"), ("RXA", "Regional Express"), ("RYR", "Ryanair"),
    ("SAA", "South African Airways"), ("SAS", "Scandinavian Airlines"), ("SBI", "S7 Airlines"),
    ("SCX", "Sun Country Airlines"), ("SDM", "Rossiya"), ("SEJ", "SpiceJet"), ("SIA", "Singapore Airlines"),
    ("SKU", "Sky Airline"), ("SKW", "SkyWest Airlines"), ("SKY", "Skymark Airlines"), ("SVA", "Saudia"),
    ("SWA", "Southwest Airlines"), ("SWG", "Sunwing"), ("SWR", "Swiss"), ("SXS", "SunExpress"),
    ("TAM", "LATAM Brasil"), ("TAP", "TAP Air Portugal"), ("TAR", "Tunisair"), ("TFL", "TUI fly Netherlands"),
    ("TGW", "Scoot"), ("THA", "Thai Airways"), ("THT", "Air Tahiti Nui"), ("THY", "Turkish Airlines"),
    ("TOM", "TUI Airways"), ("TRA", "Transavia"), ("TSC", "Air Transat"), ("TTW", "Tigerair Taiwan"),
    ("TUI", "TUIfly"), ("TVF", "Transavia France"), ("TVS", "Smartwings"), ("TWB", "T'way Air"), ("UAE", "Emirates"),
    ("UAL", "United Airlines"), ("UIA", "Ukraine International Airlines"), ("UPS", "UPS Airlines"),
    ("UTA", "UTair"), ("UZB", "Uzbekistan Airways"), ("VIR", "Virgin Atlantic"), ("VIV", "Viva Aerobus"),
    ("VJC", "VietJet Air"), ("VJT", "VistaJet"), ("VLG", "Vueling"), ("VOE", "Volotea"), ("VOI", "Volaris"),
    ("VOZ", "Virgin Australia"), ("WIF", "Wideroe"), ("WJA", "WestJet"), ("WZZ", "Wizz Air"),
]

# Liveries marked inactive in the list (loaded like any other): (type, position among its liveries).
INACTIVE = {("A306", 1), ("B742", 1), ("DC10", 2)}


def known_designators():
    designators = set()
    with open(os.path.join(ROOT, "resources", "Doc8643.txt"), encoding="utf-8") as reference:
        for line in reference:
            fields = line.rstrip("\n").split("\t")
            if not line.startswith("#") and len(fields) >= 3:
                designators.add(fields[2])
    return designators


def liveries(code, count):
    """The type's first livery is the plain type; then operators in an order of the type's own."""
    result = [(code, "Generic")]
    start = zlib.crc32(code.encode()) % len(OPERATORS)
    rotation = OPERATORS[start:] + OPERATORS[:start]
    round_number = 1
    while len(result) < count:
        for operator, name in rotation:
            if len(result) == count:
                break
            if round_number == 1:
                result.append((code + operator, name))
            else:
                result.append((code + operator + str(round_number), "%s (livery %d)" % (name, round_number)))
        round_number += 1
    return result


def main():
    types = sorted(TYPES)
    designators = [entry[0] for entry in types]
    codes = [code for code, _ in OPERATORS]
    assert len(set(designators)) == len(designators) == 92, len(designators)
    assert len(set(codes)) == len(codes), "an operator code twice"
    missing = set(designators) - known_designators()
    assert not missing, "not in Doc8643.txt: %s" % sorted(missing)
    counts = [entry[3] for entry in types]
    assert sum(counts) == 1694 and min(counts) == 1 and max(counts) == 244, (sum(counts), min(counts), max(counts))

    manufacturers = sorted({entry[1] for entry in types})
    manufacturer_ids = {name: index + 1 for index, name in enumerate(manufacturers)}
    operator_ids = {code: index + 1 for index, (code, _) in enumerate(OPERATORS)}
    aircraft = []
    texture_id = 0
    inactive = set()
    for aircraft_id, (code, manufacturer, model, count) in enumerate(types, start=1):
        textures = []
        for position, (mtl, name) in enumerate(liveries(code, count)):
            texture_id += 1
            operator = mtl[4:7]
            active = (code, position) not in INACTIVE
            if not active:
                inactive.add((code, position))
            textures.append({
                "id": texture_id,
                "mtlId": mtl,
                "name": name,
                "airlineId": operator_ids.get(operator),
                "folderExtension": mtl[4:],
                "active": active,
            })
        aircraft.append({
            "id": aircraft_id,
            "icaoCode": code,
            "iataCode": "",
            "model": model,
            "description": "%s %s" % (manufacturer, model),
            "wakeTurbulence": "",
            "manufactureId": manufacturer_ids[manufacturer],
            "isMilitary": code in ("A124", "C130", "IL76"),
            "manufacture": {"id": manufacturer_ids[manufacturer], "name": manufacturer},
            "aircraftTextures": textures,
        })
    assert inactive == INACTIVE, sorted(INACTIVE - inactive)
    json.dump(aircraft, sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
