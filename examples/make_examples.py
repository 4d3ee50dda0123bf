#!/usr/bin/env python3
"""Writes the example files in this folder: ledger.txt, export.csv, service.log.

Every name, number and address in them is invented. The files themselves are
kept in the repository; this script only shows how they were made and makes
them again (byte for byte, with the same Python) when run from anywhere:

    python3 examples/make_examples.py
"""

import datetime
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))

ACCOUNTS = [
    ("1010", "Cash at bank - operating"),
    ("1020", "Petty cash"),
    ("1200", "Trade debtors"),
    ("1400", "Stock - raw materials"),
    ("1410", "Stock - finished goods"),
    ("2100", "Trade creditors"),
    ("2200", "VAT control"),
    ("2300", "Accrued wages"),
    ("4000", "Sales - wholesale"),
    ("4010", "Sales - retail counter"),
    ("5000", "Purchases - timber"),
    ("5010", "Purchases - fittings"),
    ("6100", "Wages and salaries"),
    ("6200", "Rent and rates"),
    ("6300", "Power and heating"),
    ("6400", "Vehicle running costs"),
    ("6500", "Repairs and upkeep"),
    ("6600", "Postage and carriage"),
]
COST_CENTRES = ["WKSHOP", "YARD", "OFFICE", "SHOWRM", "DELIV"]
PROJECTS = ["P-OAKFRAME", "P-HALLSTAIR", "P-GARDENRM", "P-SHOPFIT", "-"]
CLERKS = ["T. Marrable", "J. Okonkwo-Venn", "R. Stellidge", "M. Quarrington"]
PARTIES = [
    "Brindlecombe Timber Yard", "Ostrey & Vane Fixings", "Mallowfield Parish Hall",
    "Kestering Glass Works", "Hollin Lane Garden Rooms", "Dunmere Haulage",
    "Pellory Street Bakery", "Grennock Power Co-op", "Saltmarsh Tool Hire",
    "Wickhampton Surgery", "Tarrow Vale Lettings", "Ambleby Stair Company",
]
DESCRIPTIONS = [
    "Invoice {n} oak boards, kiln dried", "Invoice {n} brass hinges and latches",
    "Payment received, invoice {n}", "Credit note {n}, damaged panels returned",
    "Weekly wages, week {w}", "Quarterly rent, unit 4 Tanyard Row",
    "Meter reading {n}, workshop supply", "Fuel card statement {n}",
    "Bandsaw blade replacement, job {n}", "Carriage on order {n}",
    "Counter takings, till {t}", "Staircase balustrade, stage payment {t}",
    "Glazing units for garden room, order {n}", "Sundry fittings, order {n}",
]


def ledger(rng):
    """A general ledger listing of about 300 lines, 230 columns wide."""
    head = (f"{'Date':<10} {'Voucher':<9} {'Acct':<4} {'Account name':<26} "
            f"{'Centre':<6} {'Party':<25} {'Description':<42} "
            f"{'Debit':>11} {'Credit':>11} {'Balance':>12} {'Tax':<3} "
            f"{'Project':<11} {'Entered by':<15} {'Ref':<12}")
    width = len(head)
    lines = [
        "QUILLFEATHER JOINERY COOPERATIVE - GENERAL LEDGER LISTING".ljust(width - 24)
        + "Page 1 of 1, run 07/04/25",
        "Period 01/01/2025 to 31/03/2025, all accounts, all cost centres, amounts in GBP",
        "",
        head,
        "-" * width,
    ]
    balance = 18250.00
    day = datetime.date(2025, 1, 2)
    for entry in range(1, 281):
        if rng.random() < 0.3 and day < datetime.date(2025, 3, 31):
            day += datetime.timedelta(days=1)
        date = day.strftime("%d/%m/%Y")
        code, name = rng.choice(ACCOUNTS)
        amount = round(rng.uniform(12, 4800), 2)
        debit = rng.random() < 0.5
        balance += amount if debit else -amount
        description = rng.choice(DESCRIPTIONS).format(
            n=rng.randint(10000, 99999), w=rng.randint(1, 13), t=rng.randint(1, 4))
        lines.append(
            f"{date:<10} {'JV' + str(4000 + entry):<9} {code:<4} {name:<26} "
            f"{rng.choice(COST_CENTRES):<6} {rng.choice(PARTIES):<25} {description:<42} "
            f"{(f'{amount:,.2f}' if debit else ''):>11} "
            f"{('' if debit else f'{amount:,.2f}'):>11} {balance:>12,.2f} "
            f"{rng.choice(['S', 'Z', 'E']):<3} {rng.choice(PROJECTS):<11} "
            f"{rng.choice(CLERKS):<15} {'QJC/' + str(rng.randint(100000, 999999)):<12}")
    lines.append("-" * width)
    lines.append(f"{'Closing balance, all accounts':<{width - 13}}{balance:>13,.2f}")
    return "\n".join(line.rstrip() for line in lines) + "\n"


FIRST_NAMES = ["Ada", "Bram", "Cass", "Dilys", "Eamon", "Farrah", "Gideon", "Hesper",
               "Ivo", "Jessamy", "Kit", "Lowri", "Mabyn", "Nye", "Orla", "Piran"]
LAST_NAMES = ["Ashcombe", "Brackley", "Corvell", "Dunstable", "Ellery", "Fenwright",
              "Gorringe", "Haverleigh", "Ibbotsen", "Jolliffe", "Kernow", "Lusty"]
TOWNS = [("Mallowfield", "MF"), ("Kestering", "KS"), ("Tarrow Vale", "TV"),
         ("Dunmere", "DM"), ("Ambleby", "AB"), ("Wickhampton", "WH")]
STREETS = ["Tanyard Row", "Pellory Street", "Hollin Lane", "Grennock Road",
           "Saltmarsh Walk", "Orchard Close"]
ITEMS = [("OAK-BRD-2400", "Oak board 2400x150x22"), ("HNG-BRS-075", "Brass butt hinge 75mm"),
         ("LTC-THM-01", "Thumb latch, black iron"), ("GLZ-DGU-0910", "Glazing unit 900x1000"),
         ("STR-BAL-41", "Balustrade spindle, ash"), ("PNL-PLY-18", "Birch ply panel 18mm"),
         ("SCR-BRS-40", "Brass screws 40mm, box 200"), ("WAX-FIN-500", "Finishing wax 500ml")]


def export(rng):
    """An order export with 26 fields, a few hundred rows of about 300 characters."""
    fields = ["order_id", "order_date", "channel", "customer_id", "customer_name",
              "email", "phone", "street", "town", "postcode", "item_code",
              "item_description", "quantity", "unit_price", "discount_pct",
              "net_amount", "vat_amount", "gross_amount", "currency", "payment_method",
              "payment_status", "dispatch_date", "carrier", "tracking_ref",
              "warehouse_bin", "notes"]
    rows = [",".join(fields)]
    for number in range(1, 361):
        first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
        town, code = rng.choice(TOWNS)
        item_code, item = rng.choice(ITEMS)
        quantity = rng.randint(1, 40)
        price = round(rng.uniform(1.5, 310), 2)
        discount = rng.choice([0, 0, 5, 10, 12.5])
        net = round(quantity * price * (1 - discount / 100), 2)
        vat = round(net * 0.2, 2)
        ordered = datetime.date(2025, 1, 2) + datetime.timedelta(days=number // 4)
        dispatched = ordered + datetime.timedelta(days=rng.randint(0, 3))
        notes = rng.choice(["", "", "Leave with neighbour at no. 12",
                            "Call before delivery; narrow lane, no lorries",
                            "Gift wrap, no prices on the delivery note",
                            "Part of split order, see previous row"])
        rows.append(",".join([
            f"QJ-{2025000 + number}", ordered.isoformat(),
            rng.choice(["web", "counter", "phone", "trade"]),
            f"C{rng.randint(10000, 99999)}", f'"{last}, {first}"',
            f"{first.lower()}.{last.lower()}@example.net",
            f"+44 7700 9{rng.randint(10000, 99999)}",
            f'"{rng.randint(1, 140)} {rng.choice(STREETS)}"', town,
            f"{code}{rng.randint(1, 9)} {rng.randint(1, 9)}{rng.choice('ABDEFGHJ')}{rng.choice('LNPQRSTU')}",
            item_code, f'"{item}"', str(quantity), f"{price:.2f}", str(discount),
            f"{net:.2f}", f"{vat:.2f}", f"{net + vat:.2f}", "GBP",
            rng.choice(["card", "bank transfer", "account 30 days", "cash"]),
            rng.choice(["paid", "paid", "pending", "refunded"]),
            dispatched.isoformat(),
            rng.choice(["Dunmere Haulage", "Vale Couriers", "collect"]),
            f"DH{rng.randint(10**9, 10**10 - 1)}GB", f"B{rng.randint(1, 40):02d}-{rng.randint(1, 12):02d}",
            f'"{notes}"' if notes else "",
        ]))
    return "\n".join(rows) + "\n"


def service_log(rng):
    """A service log whose stack dumps and request bodies run to thousands of characters."""
    lines = []
    seconds = 8 * 3600
    paths = ["/api/orders", "/api/orders/{id}", "/api/stock/{id}", "/api/invoices",
             "/health", "/api/customers/{id}/addresses"]
    for number in range(1, 641):
        seconds += rng.randint(0, 9)
        stamp = (f"2025-03-14T{seconds // 3600:02d}:{seconds // 60 % 60:02d}:"
                 f"{seconds % 60:02d}.{rng.randint(0, 999):03d}Z")
        request = f"req-{rng.randint(16**7, 16**8 - 1):08x}"
        path = rng.choice(paths).format(id=rng.randint(1000, 9999))
        if number % 64 == 17:
            frames = " | ".join(
                f"at quill.orders.{rng.choice(['pricing', 'stock', 'dispatch', 'ledger'])}."
                f"{rng.choice(['Reserve', 'Allocate', 'Post', 'Round', 'Lookup'])}"
                f"{rng.choice(['Line', 'Batch', 'Order', 'Entry'])}"
                f"(orders_{rng.randint(1, 30)}.go:{rng.randint(20, 900)})"
                for _ in range(rng.randint(45, 70)))
            lines.append(f"{stamp} ERROR orders-api {request} panic recovered in {path}: "
                         f"stock reservation failed: bin B{rng.randint(1, 40):02d} locked; "
                         f"stack: {frames}")
        elif number % 64 == 41:
            items = ",".join(
                f'{{"item":"{rng.choice(ITEMS)[0]}","qty":{rng.randint(1, 40)},'
                f'"price":{rng.uniform(1.5, 310):.2f},"bin":"B{rng.randint(1, 40):02d}"}}'
                for _ in range(rng.randint(30, 48)))
            lines.append(f"{stamp} DEBUG orders-api {request} POST /api/orders body="
                         f'{{"channel":"trade","customer":"C{rng.randint(10000, 99999)}",'
                         f'"lines":[{items}]}}')
        else:
            level = rng.choice(["INFO"] * 8 + ["WARN"])
            status = rng.choice([200] * 9 + [201, 304, 404, 409])
            took = rng.randint(2, 900)
            extra = ""
            if level == "WARN":
                extra = (f" slow response: {took} ms over the 250 ms budget; "
                         f"upstream stock-svc replied after {took - rng.randint(1, took)} ms")
            lines.append(f"{stamp} {level:<5} orders-api {request} "
                         f"{rng.choice(['GET', 'GET', 'PUT', 'POST'])} {path} status={status} "
                         f"took_ms={took} client=10.20.{rng.randint(0, 9)}.{rng.randint(2, 250)}"
                         f"{extra}")
    return "\n".join(lines) + "\n"


def main():
    rng = random.Random(20250314)
    for name, make in [("ledger.txt", ledger), ("export.csv", export),
                       ("service.log", service_log)]:
        with open(os.path.join(HERE, name), "w", encoding="ascii", newline="\n") as out:
            out.write(make(rng))


if __name__ == "__main__":
    main()
