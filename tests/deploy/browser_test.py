#!/usr/bin/python3
"""The query form and the status page in a real browser, as a person meets them:
headless Chromium, driven through WebDriver, opens the form behind nginx (the deployed
configuration in front of two dovecrestd hosts), types a Chinese name, presses the
button and reads the rendered page: the name, the smallest remaining amount and the
user's rows, compared with the rows the tarn shell reads from the same tables. Then it
follows the link back to the form. Screenshots stay in the output directory.

    tests/deploy/browser_test.py --build BUILD_DIR --output DIR

Exit status 0 on success, 1 on a failed check, 77 (skipped) when Chromium, its driver
or Selenium is missing (scripts/setup.sh installs them).
"""
import argparse
import csv
import io
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PASSWORD = "KT62WB38"
NAME = "张伟"
HOWTODO = {1: "暂停伫列", 2: "删除伫列", 3: "截页列印", 4: "列印伫列"}


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")


def find_program(*names):
    for name in names:
        path = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/bin:/usr/sbin")
        if path:
            return path
    return None


def png(width, height, rgb):
    """A small image of one colour, made here (no image files come from elsewhere)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Site:
    """Two dovecrestd hosts on one table directory and nginx in front of them."""

    def __init__(self, build, work):
        self.build, self.work = build, work
        self.processes = []
        os.chmod(work, 0o755)  # nginx workers may run as another user
        os.makedirs(f"{work}/db")
        os.makedirs(f"{work}/images")
        with open(f"{ROOT}/demo/quota_demo.sql", "rb") as sql:
            subprocess.run([f"{build}/tarn", "--encoding", "GBK", "--password", PASSWORD, f"{work}/db"], stdin=sql,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(f"{work}/Vantrel.ini", "w") as ini:
            ini.write(f"[Setting]\nDBPath={work}/db/\n")
        for name, colour in (("Dovecrest-1.jpg", (0xd8, 0xf0, 0xf8)), ("Dovecrest-2.jpg", (0x26, 0xd0, 0xd9))):
            with open(f"{work}/images/{name}", "wb") as image:
                image.write(png(64, 64, colour))
        self.ports = [self.start_host(i) for i in range(2)]
        self.url = self.start_nginx()

    def start_host(self, i):
        log = open(f"{self.work}/host{i}.log", "w+")
        os.makedirs(f"{self.work}/tmp{i}")
        host = subprocess.Popen([f"{self.build}/dovecrestd", "--port", "0", "--config-dir", self.work,
                                 "--extension", f"{self.build}/Dovecrest.so"],
                                stderr=log, env=dict(os.environ, TMPDIR=f"{self.work}/tmp{i}"))
        self.processes.append(host)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            log.seek(0)
            found = re.search(r"listening on .*:(\d+)$", log.read(), re.M)
            if found:
                return int(found.group(1))
            if host.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("dovecrestd did not start: " + open(f"{self.work}/host{i}.log").read())

    def start_nginx(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        conf = open(f"{ROOT}/deploy/nginx-dovecrest.conf").read()
        parameters = re.search(r"^    server 127\.0\.0\.1:808\d (.*)$", conf, re.M).group(1)
        servers = "".join(f"    server 127.0.0.1:{p} {parameters}\n" for p in self.ports)
        conf = re.sub(r"^    server 127\.0\.0\.1:808\d .*\n", "", conf, flags=re.M)
        conf = conf.replace("upstream dovecrest {\n", "upstream dovecrest {\n" + servers)
        conf = conf.replace("listen 80;", f"listen 127.0.0.1:{port};")
        conf = conf.replace("/usr/local/share/dovecrest/images/", f"{self.work}/images/")
        os.makedirs(f"{self.work}/nginx/logs")
        with open(f"{self.work}/nginx/dovecrest.conf", "w") as out:
            out.write(conf)
        w = f"{self.work}/nginx"
        with open(f"{w}/nginx.conf", "w") as out:
            out.write(f"worker_processes 1;\nerror_log {w}/logs/error.log;\npid {w}/nginx.pid;\n"
                      "events { worker_connections 256; }\n"
                      f"http {{\n  access_log {w}/logs/access.log;\n  client_body_temp_path {w}/body;\n"
                      f"  proxy_temp_path {w}/proxy;\n  fastcgi_temp_path {w}/fastcgi;\n"
                      f"  uwsgi_temp_path {w}/uwsgi;\n  scgi_temp_path {w}/scgi;\n"
                      f"  include {w}/dovecrest.conf;\n}}\n")
        nginx = find_program("nginx")
        self.processes.append(subprocess.Popen([nginx, "-p", w, "-c", f"{w}/nginx.conf", "-g", "daemon off;"]))
        url = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(url + "/Dovecrest.dll", timeout=2) as answer:
                    if answer.status == 200:
                        return url
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx does not answer: " + open(f"{w}/logs/error.log").read())

    def user_rows(self, name):
        """The rows of `user` for a name, as the tarn shell reads them (in a UTF-8 locale)."""
        statement = "SELECT * FROM \"user\" WHERE UPPER(\"USER\") = '" + name.upper() + "'"
        answer = subprocess.run([f"{self.build}/tarn", "--password", PASSWORD, "--csv", "-c",
                                 statement.encode("utf-8"), f"{self.work}/db"], capture_output=True, check=True,
                                env=dict(os.environ, LC_ALL="C.UTF-8"))
        return list(csv.DictReader(io.StringIO(answer.stdout.decode("utf-8"))))

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGQUIT if "nginx" in process.args[0] else signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        print(("ok: " if condition else "FAIL: ") + what)
        if not condition:
            self.failures.append(what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    chromium = find_program("chromium", "chromium-browser")
    driver_path = find_program("chromedriver")
    if not chromium or not driver_path:
        skip("chromium or chromium-driver is not installed")
    if not find_program("nginx"):
        skip("nginx is not installed")
    shutil.rmtree(args.output, ignore_errors=True)
    os.makedirs(args.output)

    work = tempfile.mkdtemp(prefix="dovecrest-browser-")
    profile = tempfile.mkdtemp(prefix="dovecrest-chromium-")
    site = None
    browser = None
    checks = Checks()
    try:
        site = Site(os.path.abspath(args.build), work)
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--window-size=1000,800",
                     "--lang=zh-CN"):
            options.add_argument(flag)
        browser = webdriver.Chrome(service=Service(driver_path), options=options)
        browser.set_page_load_timeout(30)
        wait = WebDriverWait(browser, 30)

        # The form, as a person opens it.
        browser.get(site.url + "/")
        wait.until(expected_conditions.presence_of_element_located((By.NAME, "UNAME")))
        checks.expect(browser.current_url == site.url + "/Dovecrest.dll", "/ leads to the form: " + browser.current_url)
        checks.expect("使用者查询系统" in browser.title, "the form's title reads in Chinese: " + browser.title)
        charset = browser.execute_script("return document.characterSet")
        checks.expect(charset.upper() == "GBK", "the form is read as GBK: " + charset)
        checks.expect("使用者名称" in browser.find_element(By.TAG_NAME, "body").text, "the field's label is shown")
        browser.save_screenshot(f"{args.output}/1-form.png")

        field = browser.find_element(By.NAME, "UNAME")
        field.send_keys(NAME)
        browser.save_screenshot(f"{args.output}/2-form-filled.png")
        browser.find_element(By.ID, "submit1").click()
        wait.until(expected_conditions.url_matches(r"/Dovecrest\.dll/Query$"))
        wait.until(expected_conditions.presence_of_element_located((By.TAG_NAME, "table")))
        browser.save_screenshot(f"{args.output}/3-status-page.png")

        body = browser.find_element(By.TAG_NAME, "body").text
        heading = browser.find_element(By.CSS_SELECTOR, "font[size='4']").text
        checks.expect(heading == NAME, "the page names the user typed: " + heading)
        rows = site.user_rows(NAME)
        checks.expect(len(rows) == 2, f"the tables hold {len(rows)} rows of {NAME}")
        remaining = [int(r["LIMIT_P"]) - int(r["USED_P"]) for r in rows if int(r["LIMIT_P"]) != -1]
        minimum = str(min(remaining)) if remaining else "UnLimit"
        checks.expect(f"剩余Quota量为{minimum}(" in body, f"the smallest remaining amount {minimum} is shown")
        shown = []  # the rows of section (1), the user's own limits
        section = None
        for tr in browser.find_elements(By.CSS_SELECTOR, "table tr"):
            cells = [td.text.strip() for td in tr.find_elements(By.TAG_NAME, "td")]
            if len(cells) == 1:
                section = cells[0][:3]
            elif section == "(1)":
                shown.append(cells)
        expected = []
        for r in rows:
            limit, used = int(r["LIMIT_P"]), int(r["USED_P"])
            expected.append([r["USER"], r["NAME"] or "全部打印机", str(limit), str(used),
                             "UnLimit" if limit == -1 else str(limit - used), HOWTODO.get(int(r["HOWTODO"]), "")])
        checks.expect(sorted(shown) == sorted(expected), f"the user's rows as rendered {shown} are the rows read {expected}")
        checks.expect("(3)打印机限制条件" in body and "(4)未在上列限制条件则使用下列条件" in body,
                      "the printer and setting sections are shown")
        image = browser.execute_script(
            "return fetch('/images/Dovecrest-2.jpg').then(r => r.status + ' ' + r.headers.get('content-type'))")
        checks.expect(image.startswith("200 "), "nginx serves the page's background image: " + image)

        # Back to the form by the page's link.
        browser.find_element(By.LINK_TEXT, "返回查询").click()
        wait.until(expected_conditions.presence_of_element_located((By.NAME, "UNAME")))
        checks.expect(browser.current_url == site.url + "/Dovecrest.dll", "the link leads back to the form: "
                      + browser.current_url)
        browser.save_screenshot(f"{args.output}/4-back-to-form.png")
    except Exception as error:  # a failed step is a failed test, with what was seen so far
        checks.expect(False, f"{type(error).__name__}: {error}")
        if browser:
            browser.save_screenshot(f"{args.output}/failure.png")
    finally:
        if browser:
            browser.quit()
        if site:
            site.close()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)
    print(f"screenshots: {os.path.abspath(args.output)}")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
