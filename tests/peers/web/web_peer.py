#!/usr/bin/python3
"""HTTP and HTTPS test server (nginx) over one folder, on free ports of 127.0.0.1.

Makes a throw-away CA and a server certificate for "localhost" and 127.0.0.1 with the openssl
command in PREFIX ("ca.pem" is the CA to trust; "other-ca.pem" is a second CA that signed nothing
here), writes "nginx.conf" there, prints "HTTP-PORT HTTPS-PORT" as one line and then becomes the
nginx master process (same process id), which ends on SIGTERM.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_ca(prefix, name, cn):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", os.path.join(prefix, name + ".key"),
            "-out", os.path.join(prefix, name + ".pem"), "-days", "2", "-subj", "/CN=" + cn,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_certificates(prefix):
    make_ca(prefix, "ca", "Carevale Test CA")
    make_ca(prefix, "other-ca", "Carevale Other Test CA")
    key = os.path.join(prefix, "server.key")
    csr = os.path.join(prefix, "server.csr")
    ext = os.path.join(prefix, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", csr, "-CA", os.path.join(prefix, "ca.pem"),
            "-CAkey", os.path.join(prefix, "ca.key"), "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", os.path.join(prefix, "server.pem"))


CONFIG = """daemon off;
master_process on;
worker_processes 1;
{user}
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 64; }}
http {{
    access_log {prefix}/access.log;
    client_body_temp_path {prefix}/tmp/body;
    proxy_temp_path {prefix}/tmp/proxy;
    fastcgi_temp_path {prefix}/tmp/fastcgi;
    uwsgi_temp_path {prefix}/tmp/uwsgi;
    scgi_temp_path {prefix}/tmp/scgi;
    default_type application/octet-stream;
    sendfile on;
    {limit_rate}
    server {{
        listen 127.0.0.1:{http};
        listen 127.0.0.1:{https} ssl;
        server_name localhost;
        ssl_certificate {prefix}/server.pem;
        ssl_certificate_key {prefix}/server.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        root {root};
        # Test paths: a redirect to plain http and one to https on this server.
        location = /redirect-to-http {{ return 302 http://127.0.0.1:{http}/$arg_to; }}
        location = /redirect-to-https {{ return 302 https://localhost:{https}/$arg_to; }}
    }}
}}
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="folder served")
    parser.add_argument("--prefix", required=True, help="private folder for config, keys, logs")
    parser.add_argument("--limit-rate", help="bytes per second of each response (nginx limit_rate)")
    args = parser.parse_args()

    prefix = os.path.abspath(args.prefix)
    os.makedirs(os.path.join(prefix, "tmp"), exist_ok=True)
    make_certificates(prefix)
    http, https = free_port(), free_port()
    while https == http:
        https = free_port()
    user = "user root root;" if os.geteuid() == 0 else ""
    config = os.path.join(prefix, "nginx.conf")
    with open(config, "w") as f:
        limit_rate = "limit_rate %s;" % args.limit_rate if args.limit_rate else ""
        f.write(CONFIG.format(user=user, prefix=prefix, root=os.path.abspath(args.root),
                              http=http, https=https, limit_rate=limit_rate))
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    print(http, https, flush=True)
    os.execv(nginx, [nginx, "-p", prefix, "-c", config, "-e", os.path.join(prefix, "error.log")])


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as e:
        sys.stderr.write(e.stderr.decode(errors="replace"))
        sys.exit(1)
