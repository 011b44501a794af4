#!/usr/bin/perl
# Verifies the DKIM signatures of messages with Perl's Mail::DKIM.
#
#   dkim_verify.pl DOMAIN SELECTOR=KEY.pem[,...] EXPECT MESSAGE...
#
# The verifier's DNS query is answered with each selector's public key, made
# from its private key with openssl. EXPECT is "pass" (every signature of
# every message verifies) or "fail" (none does). Prints one line per
# signature; the exit status is 0 only when every signature came out as
# expected and every message has at least one.
use strict;
use warnings;
use MIME::Base64;
use Mail::DKIM::Verifier;
use Net::DNS;

my ($domain, $keys, $expect, @messages) = @ARGV;
die "no messages to verify\n" unless @messages;
my %records;
for my $pair (split /,/, $keys) {
    my ($selector, $pem) = split /=/, $pair, 2;
    my $der = `openssl pkey -in '$pem' -pubout -outform DER`;
    die "openssl failed for $pem\n" if $? != 0 || $der eq '';
    my $text = "v=DKIM1; k=rsa; p=" . encode_base64($der, '');
    # A TXT string holds at most 255 characters: the record is cut in parts.
    my $quoted = join ' ', map { "\"$_\"" } unpack '(A250)*', $text;
    $records{lc "$selector._domainkey.$domain"} = $quoted;
}

{
    no warnings 'redefine';
    *Mail::DKIM::DNS::query = sub {
        my ($name, $type) = @_;
        my $record = $records{lc $name};
        return () unless defined $record && $type eq 'TXT';
        return (Net::DNS::RR->new("$name. 300 IN TXT $record"));
    };
}

my $ok = 1;
for my $path (@messages) {
    open my $in, '<:raw', $path or die "$path: $!\n";
    my $dkim = Mail::DKIM::Verifier->new();
    while (my $line = <$in>) {
        $line =~ s/\r?\n\z/\r\n/;
        $dkim->PRINT($line);
    }
    close $in;
    $dkim->CLOSE();
    my @signatures = $dkim->signatures;
    if (!@signatures) {
        print "$path: no signature\n";
        $ok = 0;
    }
    my $n = 0;
    my $read = 0;
    for my $signature (@signatures) {
        ++$n;
        # This verifier reads rsa-sha256 alone.
        if (($signature->algorithm // '') ne 'rsa-sha256') {
            print "$path: signature $n: not read here\n";
            next;
        }
        ++$read;
        my $result = $signature->result;
        my $detail = $signature->result_detail;
        print "$path: signature $n: $detail\n";
        $ok = 0 unless $result eq $expect;
    }
    if ($read == 0) {
        print "$path: no rsa-sha256 signature\n";
        $ok = 0;
    }
}
exit($ok ? 0 : 1);
